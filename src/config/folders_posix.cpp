// The user's folders on Linux, as the XDG Base Directory rules give them:
// $XDG_DATA_HOME, $XDG_CACHE_HOME and $XDG_CONFIG_HOME when set to an
// absolute path, else ~/.local/share, ~/.cache and ~/.config.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/folders.h"
#include "config/identity.h"

namespace kelbrano::config {

namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::filesystem::path base_folder(const char* variable, const char* under_home) {
  if (const char* set = std::getenv(variable); set != nullptr && *set == '/') return set;
  std::filesystem::path home = home_folder();
  if (home.empty()) return {};
  return home / under_home;
}

}  // namespace

shell::Result<std::filesystem::path> resolve_folder(FolderKind kind) {
  std::filesystem::path base;
  switch (kind) {
    case FolderKind::local_data: base = base_folder("XDG_DATA_HOME", ".local/share"); break;
    case FolderKind::local_cache: base = base_folder("XDG_CACHE_HOME", ".cache"); break;
    case FolderKind::roaming_config: base = base_folder("XDG_CONFIG_HOME", ".config"); break;
  }
  if (base.empty()) return shell::Result<std::filesystem::path>::failure("no such user folder");
  return base / std::string(identifier());
}

}  // namespace kelbrano::config
