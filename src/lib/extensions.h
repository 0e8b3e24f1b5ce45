#pragma once
#include <memory>
#include <vector>

#include "shell/shell.h"

namespace kelbrano {

// The single-instance guard, the external opener and window-state
// persistence, in this order.
std::vector<std::unique_ptr<shell::Extension>> registered_extensions();

}  // namespace kelbrano
