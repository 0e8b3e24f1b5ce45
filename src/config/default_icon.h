#pragma once
#include <optional>

#include "shell/shell.h"

namespace kelbrano::config {

// The default window icon, loaded once while the packaged configuration is
// built; none when it cannot be loaded.
std::optional<shell::Icon> load_default_window_icon();

}  // namespace kelbrano::config
