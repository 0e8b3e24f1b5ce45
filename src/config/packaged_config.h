#pragma once
// The packaged configuration: built once at start-up, read-only afterwards.

#include "shell/shell.h"

namespace kelbrano::config {

// Identity, package information, default window icon, per-user web view
// folders, the asset handler and the permitted-command table.
shell::PackagedConfig build_packaged_configuration();

}  // namespace kelbrano::config
