#pragma once
// The program's extensions of the shell, in registration order.

#include <memory>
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

ProgramExtensions registered_extensions();

}  // namespace kelbrano
