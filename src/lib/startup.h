#pragma once
// The program's start: parse the site address, register the extensions,
// build the packaged configuration on its worker thread, build the shell
// and hand the main thread to its event loop.

#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "lib/extensions.h"
#include "shell/shell.h"

namespace kelbrano {

// Building the configuration decodes the embedded assets in deep call chains;
// 8 MiB gives it the same room everywhere (a Windows main thread has 1 MiB).
inline constexpr std::size_t config_thread_stack_bytes = 8u * 1024 * 1024;
inline constexpr int config_failure_status = 101;

struct StartupParts {
  std::string_view site_url;
  // The three extensions, in registration order, and the opener among them.
  std::function<ProgramExtensions()> extensions;
  std::function<shell::PackagedConfig()> build_configuration;
};

// The extensions and configuration of this build.
StartupParts default_startup_parts();

// Returns only when start-up stops early, with the process's exit status;
// messages go to err. Otherwise the process ends inside the event loop.
int start(shell::Platform& platform, std::ostream& err, StartupParts parts = default_startup_parts());

}  // namespace kelbrano
