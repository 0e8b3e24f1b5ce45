#pragma once
#include <optional>

#include "shell/shell.h"

namespace kelbrano::config {

// The default window icon, loaded when the shell first needs it (the
// packaged configuration hands the shell this function); none when it
// cannot be loaded.
std::optional<shell::Icon> load_default_window_icon();

}  // namespace kelbrano::config
