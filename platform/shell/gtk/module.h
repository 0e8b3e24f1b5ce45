#pragma once
// The GTK backend is a module of its own, which the program loads once the
// extensions have been initialised: a second instance ends during that
// initialisation, before a single library of the window system or the
// engine has been loaded. This is what the program (loader.cpp) and the
// module (gtk_app.cpp) share; it includes no header of GTK.

#include <functional>
#include <memory>
#include <vector>

#include "shell/shell.h"

namespace shell::gtk {

// A descriptor watch asked for before the event loop existed.
struct EarlyWatch {
  int fd = -1;
  std::function<bool()> on_ready;
};

struct ModuleStart {
  ProgramParts builder;  // its extensions are initialised already
  PackagedConfig context;
  std::vector<EarlyWatch> watches;
};

// The started backend, or, without one, why it could not start.
struct ModuleApp {
  std::unique_ptr<BuiltShell> application;
  App* app = nullptr;  // owned by application
  std::string error;
};

// The module's one entry, found by this name.
using ModuleEntry = void (*)(ModuleStart& start, ModuleApp& out);
inline constexpr char module_entry_name[] = "kelbrano_shell_gtk_start";
inline constexpr char module_file_name[] = "kelbrano-shell-gtk.so";

}  // namespace shell::gtk
