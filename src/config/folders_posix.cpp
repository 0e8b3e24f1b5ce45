// The user's folders on Linux, as the XDG Base Directory rules give them:
// $XDG_DATA_HOME, $XDG_CACHE_HOME and $XDG_CONFIG_HOME when set to an
// absolute path, else ~/.local/share, ~/.cache and ~/.config.

#include "config/base_folder.h"
#include "config/folders.h"

namespace kelbrano::config {

shell::Result<std::filesystem::path> resolve_folder(FolderKind kind, std::string_view identifier) {
  std::filesystem::path base;
  switch (kind) {
    case FolderKind::local_data: base = xdg_base_folder("XDG_DATA_HOME", ".local/share"); break;
    case FolderKind::local_cache: base = xdg_base_folder("XDG_CACHE_HOME", ".cache"); break;
    case FolderKind::roaming_config: base = xdg_base_folder("XDG_CONFIG_HOME", ".config"); break;
  }
  if (base.empty()) return shell::Result<std::filesystem::path>::failure("no such user folder");
  return base / std::string(identifier);
}

}  // namespace kelbrano::config
