#pragma once
// The program's extensions of the shell, in registration order.

#include <memory>
#include <string_view>
#include <vector>

#include "external_opener.h"
#include "shell/shell.h"

namespace kelbrano {

struct ProgramExtensions {
  // The single-instance guard, the external opener and window-state
  // persistence, in this order.
  std::vector<std::unique_ptr<shell::Extension>> registered;
  // The registered opener, as the main window's hooks take it.
  AddressOpener open_address;
};

// The guard's objects and the window-state file's folder are named after
// the application identifier.
ProgramExtensions registered_extensions(std::string_view identifier);

}  // namespace kelbrano
