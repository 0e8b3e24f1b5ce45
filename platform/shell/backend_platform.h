#pragma once
// The Platform of a backend, from its application class: one that is built
// from the Builder and Context, sets itself up with start() and runs its
// event loop with run(). The Win32 backend's; the GTK backend, a module
// loaded at run time, has its own (gtk/loader.cpp).

#include <memory>

#include "shell/shell.h"

namespace shell {

template <class BackendApp>
class BackendPlatform final : public Platform {
 public:
  Result<std::unique_ptr<Application>> build(Builder builder, Context context) override {
    auto app = std::make_unique<BackendApp>(std::move(builder), std::move(context));
    Status status = app->start();
    if (!status) return Result<std::unique_ptr<Application>>::failure(status);
    return std::unique_ptr<Application>(std::make_unique<Runner>(std::move(app)));
  }

 private:
  struct Runner final : Application {
    explicit Runner(std::unique_ptr<BackendApp> a) : app(std::move(a)) {}
    [[noreturn]] void run(std::function<void(const Status&)> on_setup_failure) override {
      app->run(std::move(on_setup_failure));
    }
    std::unique_ptr<BackendApp> app;
  };
};

}  // namespace shell
