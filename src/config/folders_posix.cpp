#include <glib.h>

#include "config/folders.h"
#include "config/identity.h"

namespace kelbrano::config {

shell::Result<std::filesystem::path> resolve_folder(FolderKind kind) {
  const char* base = nullptr;
  switch (kind) {
    case FolderKind::local_data: base = g_get_user_data_dir(); break;
    case FolderKind::local_cache: base = g_get_user_cache_dir(); break;
    case FolderKind::roaming_config: base = g_get_user_config_dir(); break;
  }
  if (base == nullptr || *base == '\0')
    return shell::Result<std::filesystem::path>::failure("no such user folder");
  return std::filesystem::path(base) / std::string(identifier());
}

}  // namespace kelbrano::config
