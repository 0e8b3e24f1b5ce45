#pragma once
// The shell's own command groups, reached through the bridge as
// "plugin:<group>|<command>" once the permission check has passed.
//
// Implemented: the "app" group's name, version, identifier and shell_version
// queries, and the "window" group's title and geometry queries for the
// calling window. Every other command of the nine groups answers
// "Command <command> not found".

#include <string_view>

#include "shell/shell.h"

namespace shell {

// "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window".
bool is_core_group(std::string_view group);

CommandReply run_core_command(App& app, std::string_view window_label, std::string_view group,
                              std::string_view command);

}  // namespace shell
