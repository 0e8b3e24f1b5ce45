/*
 * Checks that the configured cache folder can be made and written, and moves this run to another
 * when it cannot. The replacement is sought under XDG_RUNTIME_DIR first, then as a new temporary
 * folder. The environment variable and the context's path change together, or not at all when no
 * folder could be had.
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
  // lstat does not follow a link, so a link to a folder is refused too. The mask refuses group and
  // other rights: 0755 & 077 is 055, 0700 gives 0.
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0 && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

void use_usable_cache_folder(PackagedConfig& context) {
  if (context.webview_cache_dir.empty() || usable_folder(context.webview_cache_dir.string())) return;
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string candidate = std::string(runtime) + "/" + context.identifier + "-cache";
    if (private_folder(candidate)) base = candidate;
  }
  if (base.empty()) {
    gchar* made = g_dir_make_tmp((context.identifier + "-cache-XXXXXX").c_str(), nullptr);
    if (made == nullptr) return;  // nothing better: the rules find a place of their own
    base = made;
    g_free(made);
  }
  ::setenv("XDG_CACHE_HOME", base.c_str(), 1);
  // With /run/user/1000 and the identifier app, XDG_CACHE_HOME is /run/user/1000/app-cache and
  // this path /run/user/1000/app-cache/app.
  context.webview_cache_dir = std::filesystem::path(base) / context.identifier;
}

}  // namespace shell::gtk
