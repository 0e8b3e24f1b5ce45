#pragma once
// The GTK backend is a module of its own, which the program loads once the
// core has initialised the extensions: a second instance ends during that
// initialisation, before a single library of the window system or the
// engine has been loaded. This is what the program (linux/loader.cpp) and
// the module (gtk_app.cpp) share; it includes no header of GTK.

#include <memory>
#include <string>

#include "shell/backend.h"
#include "shell/core.h"

namespace shell::gtk {

// The started backend, or, without one, why it could not start.
struct ModuleStarted {
  std::unique_ptr<Backend> backend;
  std::string error;
};

// The module's one entry, found by this name: starts the backend of a core
// whose extensions are initialised.
using ModuleEntry = void (*)(Core& core, ModuleStarted& out);
inline constexpr char module_entry_name[] = "kelbrano_shell_gtk_start";
inline constexpr char module_file_name[] = "kelbrano-shell-gtk.so";

}  // namespace shell::gtk
