#pragma once
// The packaged configuration: built once at start-up, read-only afterwards.

#include "config/build_settings.h"
#include "shell/shell.h"

namespace kelbrano::config {

// Identity, package information, default window icon, per-user web view
// folders, the asset handler and the permitted-command table, for a build
// with these settings.
shell::PackagedConfig build_packaged_configuration(const BuildSettings& settings);

}  // namespace kelbrano::config
