#pragma once
// What the backends share: the extensions' initialisation, the BuiltShell
// that runs a backend's own application class, and the Platform built from
// that class (Win32; the GTK backend is a module loaded at run time and has
// its own Platform, gtk/loader.cpp).

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

// Initialises the extensions in registration order with app; the first
// failure ends it, naming the extension.
inline Status initialize_extensions(const std::vector<std::unique_ptr<Extension>>& extensions, App& app) {
  for (const auto& extension : extensions) {
    Status status = extension->initialize(app);
    if (!status)
      return Status::failure("extension " + std::string(extension->name()) + ": " + status.message());
  }
  return Status::success();
}

// Runs a backend's application class (its run() ends the process).
template <class BackendApp>
struct BackendRunner final : BuiltShell {
  explicit BackendRunner(std::unique_ptr<BackendApp> a) : app(std::move(a)) {}
  [[noreturn]] void run(std::function<void(const Status&)> on_setup_failure) override {
    app->run(std::move(on_setup_failure));
  }
  std::unique_ptr<BackendApp> app;
};

// The Platform of a backend, from its application class: one that is built
// from the ProgramParts and PackagedConfig, sets itself up with start() and runs its
// event loop with run().
template <class BackendApp>
class BackendPlatform final : public Platform {
 public:
  Result<std::unique_ptr<BuiltShell>> build(ProgramParts builder, PackagedConfig context) override {
    auto app = std::make_unique<BackendApp>(std::move(builder), std::move(context));
    Status status = app->start();
    if (!status) return Result<std::unique_ptr<BuiltShell>>::failure(status);
    return std::unique_ptr<BuiltShell>(std::make_unique<BackendRunner<BackendApp>>(std::move(app)));
  }
};

}  // namespace shell
