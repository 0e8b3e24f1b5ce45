#pragma once
// What the first instance does when the program is launched again: bring the
// main window forward.

#include <string>
#include <vector>

#include "shell/shell.h"

namespace kelbrano {

// Un-minimises, shows and focuses the main window (main_window.h), if there
// is one, ignoring the failure of each request; a launch's activation (its
// startup id or activation token) is handed to the window first, so that
// the window manager lets it come to the front. The second launch's
// arguments and working directory are not used.
void on_second_launch(shell::App& app, const std::vector<std::string>& args, const std::string& cwd,
                      const shell::Activation& activation = {});

}  // namespace kelbrano
