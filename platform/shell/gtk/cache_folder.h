#pragma once
// The cache folder that the engine, its sandbox and the compiled navigation
// rules are given: one that can be used, whatever stands at the user's.

#include <string>

#include "shell/shell.h"

namespace shell::gtk {

// A folder that exists (made if missing) and can be written; otherwise why not.
Status usable_folder(const std::string& dir);

// When the context's cache folder cannot be used (a file in the way of the
// user's cache folder, a folder that cannot be written), this run uses a
// private one of its own instead, under the runtime folder or else a new
// temporary one: XDG_CACHE_HOME names it before the engine or GLib reads it.
// Call before anything of GTK or the engine starts.
void use_usable_cache_folder(PackagedConfig& context);

}  // namespace shell::gtk
