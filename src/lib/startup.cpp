#include "lib/startup.h"

#include <cstdlib>
#include <exception>
#include <optional>

#include "config/packaged_config.h"
#include "lib/big_stack_thread.h"
#include "main_window.h"
#include "url/url.h"

namespace kelbrano {

StartupParts default_startup_parts(const config::BuildSettings& settings) {
  return {settings.site_url, settings.site_hosts,
          [identifier = settings.identifier] { return registered_extensions(identifier); },
          [settings] { return config::build_packaged_configuration(settings); }};
}

int start(shell::Platform& platform, std::ostream& err, StartupParts parts) {
  // The site address.
  url::ParseResult site = url::parse(parts.site_url);
  if (!site) {
    err << "KELBRANO_URL is not a valid URL: " << site.error << std::endl;
    return 1;
  }

  // What the shell runs: the extensions in order, the setup step, whose
  // window hands addresses to the registered opener.
  ProgramExtensions extensions = parts.extensions();
  shell::ProgramParts program;
  program.extensions = std::move(extensions.registered);
  program.setup = [site = std::move(*site.url), hosts = parts.site_hosts,
                   open = std::move(extensions.open_address)](shell::App& app) mutable {
    return setup_main_window(app, std::move(site), hosts, std::move(open));
  };

  // The packaged configuration, built on a worker with an 8 MiB stack.
  std::optional<shell::PackagedConfig> packaged;
  bool config_failed = false;
  const std::string thread_error =
      run_on_thread_with_stack(config_thread_stack_bytes, [&packaged, &config_failed, &parts] {
        try {
          packaged = parts.build_configuration();
        } catch (const std::exception& e) {
          config_failed = true;
        } catch (...) {
          config_failed = true;
        }
      });
  if (!thread_error.empty()) {
    err << "unable to create thread with 8MiB stack: " << thread_error << std::endl;
    return 1;
  }
  if (config_failed || !packaged) {
    err << "building the packaged configuration failed" << std::endl;
    return config_failure_status;
  }

  // The shell: event loop and extensions, in registration order.
  auto application = platform.build(std::move(program), std::move(*packaged));
  if (!application) {
    err << "error while running Kelbrano: " << application.message() << std::endl;
    return 1;
  }

  // The event loop; the process ends inside it.
  (*application)->run([&err](const shell::Status& status) {
    err << "Failed to setup app: " << status.message() << std::endl;
    std::_Exit(1);
  });
  return 1;  // not reached: the process ends inside the event loop
}

}  // namespace kelbrano
