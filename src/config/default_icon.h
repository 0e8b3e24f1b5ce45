#pragma once
// The default window icon.

#include <optional>

#include "config/asset_table.h"
#include "shell/shell.h"

namespace kelbrano::config {

// The default window icon, loaded when the shell first needs it (the
// packaged configuration hands the shell this function); none when it
// cannot be loaded. Linux decodes the image of the asset table; Windows
// reads the executable's own icon and needs no table.
std::optional<shell::Icon> load_default_window_icon(const AssetTable& assets);

}  // namespace kelbrano::config
