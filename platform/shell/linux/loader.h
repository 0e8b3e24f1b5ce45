#pragma once
// The program's side of the Linux shell: it loads the backend's module
// (shell/module.h).
//
// Beside the loader the folder holds the system's random source
// (random_linux.cpp), which needs no library of the window system.
//
// The core lives in the program and owns the extensions from the start;
// the module is loaded only once they are initialised, so that a second
// instance ends before any library of the window system or the engine is
// loaded, and its backend is then attached to the core.

#include <memory>

#include "shell/backend.h"
#include "shell/core.h"

namespace shell::linux_shell {

// Loads the module and starts its backend for `core`; why not otherwise.
Result<std::unique_ptr<Backend>> start_module_backend(Core& core);

}  // namespace shell::linux_shell
