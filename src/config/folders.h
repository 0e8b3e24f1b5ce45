#pragma once
// The per-user folders of the application, each named after the identifier.

#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace kelbrano::config {

enum class FolderKind {
  local_data,      // the web view profile (Windows: FOLDERID_LocalAppData; Linux: XDG data home)
  local_cache,     // the web view cache (Windows: same as local_data; Linux: XDG cache home)
  roaming_config,  // the window-state file (Windows: FOLDERID_RoamingAppData; Linux: XDG config home)
};

// The user's folder of that kind joined with the application identifier,
// or an error when the system reports no such folder. Creates nothing.
shell::Result<std::filesystem::path> resolve_folder(FolderKind kind, std::string_view identifier);

}  // namespace kelbrano::config
