#pragma once
// The cache folder that the engine, its sandbox and the compiled navigation
// rules are given: one that can be used, whatever stands at the user's.

#include <filesystem>
#include <string>

#include "shell/shell.h"

namespace shell::gtk {

// A folder that exists (made if missing) and can be written; otherwise why not.
Status usable_folder(const std::string& dir);

// The cache folder of a run, resolved once as the engine starts: the
// configured one when it can be used; otherwise (none configured, a file in
// the way of the user's cache folder, a folder that cannot be written) a
// private one of this run's own, under the runtime folder or else a new
// temporary one, which XDG_CACHE_HOME then names before the engine or GLib
// reads it. The configured one (maybe empty) when there is no other.
// Call before anything of GTK or the engine starts.
std::filesystem::path usable_cache_folder(const std::string& identifier, const std::filesystem::path& configured);

}  // namespace shell::gtk
