#pragma once
// The one capability of the program: local pages of the main window may call
// the shell's core default commands; no other page may call anything.

#include "shell/acl.h"

namespace kelbrano::config {

shell::CommandAcl permitted_commands();

}  // namespace kelbrano::config
