#pragma once
// The program's start: parse the site address, register the extensions,
// build the packaged configuration on its worker thread, build the shell
// and hand the main thread to its event loop.

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "config/build_settings.h"
#include "lib/extensions.h"
#include "shell/shell.h"

namespace kelbrano {

// Building the configuration decodes the embedded assets in deep call chains;
// 8 MiB gives it the same room everywhere (a Windows main thread has 1 MiB).
inline constexpr std::size_t config_thread_stack_bytes = 8u * 1024 * 1024;
inline constexpr int config_failure_status = 101;

struct StartupParts {
  std::string_view site_url;
  // The site's www host, then its apex host.
  std::array<std::string_view, 2> site_hosts;
  // The three extensions, in registration order, and the opener among them.
  std::function<ProgramExtensions()> extensions;
  std::function<shell::PackagedConfig()> build_configuration;
};

// The program's parts for a build with these settings: its site address and
// hosts, its extensions (named after its identifier) and its packaged
// configuration (with its asset table). The settings' text is viewed.
StartupParts default_startup_parts(const config::BuildSettings& settings);

// Returns only when start-up stops early, with the process's exit status;
// messages go to err. Otherwise the process ends inside the event loop.
int start(shell::Platform& platform, std::ostream& err, StartupParts parts);

}  // namespace kelbrano
