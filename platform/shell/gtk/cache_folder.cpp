/*
 * Tries cache folders in order of preference and settles on the first that passes. The configured
 * one needs only to be a writable folder; the one under the runtime folder must also pass checks
 * of owner and mode; the last resort is a new temporary folder. Only a fallback changes
 * XDG_CACHE_HOME, and does so for the whole process.
 */
#include "shell/gtk/cache_folder.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace shell::gtk {

Status usable_folder(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Status::failure(std::strerror(errno));
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return Status::failure(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Status::failure("not a folder");
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return Status::failure(std::strerror(errno));
  return Status::success();
}

namespace {

// A folder of this user's own: not a link, owned by the user, private.
bool private_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat does not follow a link, so a link fails S_ISDIR; mode 0750 leaves 050 under the mask and
  // is refused.
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0 && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::filesystem::path usable_cache_folder(const std::string& identifier, const std::filesystem::path& configured) {
  if (!configured.empty() && usable_folder(configured.string())) return configured;
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string candidate = std::string(runtime) + "/" + identifier + "-cache";
    if (private_folder(candidate)) base = candidate;
  }
  if (base.empty()) {
    gchar* made = g_dir_make_tmp((identifier + "-cache-XXXXXX").c_str(), nullptr);
    if (made == nullptr) return configured;  // nothing better (the navigation rules compile in a scratch folder)
    base = made;
    g_free(made);
  }
  ::setenv("XDG_CACHE_HOME", base.c_str(), 1);
  // Base /run/user/1000/app-cache with identifier "app" gives /run/user/1000/app-cache/app; that
  // last level is not created here.
  return std::filesystem::path(base) / identifier;
}

}  // namespace shell::gtk
