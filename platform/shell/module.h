#pragma once
// A backend that is a module of its own (backends.cmake, "module"), which
// the program loads once the core has initialised the extensions: a second
// instance ends during that initialisation, before a single library of the
// window system or the engine has been loaded. This is what the program
// (linux/loader.cpp) and the module share; it includes no header of a
// window system.

#include <memory>
#include <string>

#include "shell/backend.h"
#include "shell/core.h"

namespace shell {

// The started backend, or, without one, why it could not start.
struct ModuleStarted {
  std::unique_ptr<Backend> backend;
  std::string error;
};

// The module's one entry, found by this name: starts the backend of a core
// whose extensions are initialised.
using ModuleEntry = void (*)(Core& core, ModuleStarted& out);
inline constexpr char module_entry_name[] = "kelbrano_shell_module_start";

}  // namespace shell
