// The program's side of the GTK backend: initialises the extensions with an
// App of its own, then loads the backend module and hands everything over.
//
// Until the module is up, the App that the extensions see queues descriptor
// watches and ends the process on request; afterwards it passes every call
// on to the backend's App, so that an extension may keep the App it was
// initialised with.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "shell/backend_platform.h"
#include "shell/gtk/module.h"

namespace shell::gtk {

namespace {

class EarlyApp final : public App {
 public:
  EarlyApp(ProgramParts builder, PackagedConfig context) : builder_(std::move(builder)), context_(std::move(context)) {}

  Status initialize_extensions() { return shell::initialize_extensions(builder_.extensions, *this); }

  ModuleStart hand_over() { return {std::move(builder_), std::move(context_), std::move(watches_)}; }
  void attach(App& backend) { backend_ = &backend; }

  const PackagedConfig& config() const override { return backend_ ? backend_->config() : context_; }
  std::shared_ptr<Window> window(std::string_view label) override {
    return backend_ ? backend_->window(label) : nullptr;
  }
  std::vector<std::shared_ptr<Window>> windows() override {
    return backend_ ? backend_->windows() : std::vector<std::shared_ptr<Window>>{};
  }
  Result<std::shared_ptr<Window>> create_window(WindowOptions options) override {
    if (backend_) return backend_->create_window(std::move(options));
    return Result<std::shared_ptr<Window>>::failure("the window system is not loaded yet");
  }
  const std::vector<std::unique_ptr<Extension>>& extensions() const override {
    return backend_ ? backend_->extensions() : builder_.extensions;
  }
  [[noreturn]] void exit_process(int status) override {
    if (backend_) backend_->exit_process(status);
    for (auto& extension : builder_.extensions) extension->cleanup();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  Status watch_readable(int fd, std::function<bool()> on_ready) override {
    if (backend_) return backend_->watch_readable(fd, std::move(on_ready));
    watches_.push_back({fd, std::move(on_ready)});
    return Status::success();
  }

 private:
  ProgramParts builder_;
  PackagedConfig context_;
  std::vector<EarlyWatch> watches_;
  App* backend_ = nullptr;
};

// Next to the program (the build tree), then where installation puts it
// relative to the program.
std::vector<std::filesystem::path> module_candidates() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {module_file_name};
  const std::filesystem::path dir = program.parent_path();
  return {dir / module_file_name, dir / KELBRANO_SHELL_MODULE_FROM_PROGRAM / module_file_name};
}

Result<ModuleEntry> load_module() {
  std::string errors;
  std::string looked;
  for (const auto& candidate : module_candidates()) {
    looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
    std::error_code missing;
    if (candidate.has_parent_path() && !std::filesystem::exists(candidate, missing)) continue;
    // Global, as if the program had been linked with the window system: the
    // engine and GTK look some of their own symbols up in the global scope.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      errors = why ? why : candidate.string();
      continue;
    }
    if (void* entry = ::dlsym(module, module_entry_name)) return reinterpret_cast<ModuleEntry>(entry);
    errors = candidate.string() + " has no entry";
  }
  return Result<ModuleEntry>::failure("cannot load the window system module " + std::string(module_file_name) +
                                      (errors.empty() ? ": not found (looked for " + looked + ")" : ": " + errors));
}

class Loaded final : public BuiltShell {
 public:
  Loaded(std::unique_ptr<EarlyApp> early, std::unique_ptr<BuiltShell> backend)
      : early_(std::move(early)), backend_(std::move(backend)) {}
  [[noreturn]] void run(std::function<void(const Status&)> on_setup_failure) override {
    backend_->run(std::move(on_setup_failure));
    _exit(1);  // not reached: the backend ends the process
  }

 private:
  std::unique_ptr<EarlyApp> early_;  // extensions may hold it: it lives as long as the backend
  std::unique_ptr<BuiltShell> backend_;
};

class ModulePlatform final : public Platform {
 public:
  Result<std::unique_ptr<BuiltShell>> build(ProgramParts builder, PackagedConfig context) override {
    using Built = Result<std::unique_ptr<BuiltShell>>;
    auto early = std::make_unique<EarlyApp>(std::move(builder), std::move(context));
    if (Status status = early->initialize_extensions(); !status) return Built::failure(status);
    Result<ModuleEntry> entry = load_module();
    if (!entry) return Built::failure(entry.status());
    ModuleStart start = early->hand_over();
    ModuleApp started;
    (*entry)(start, started);
    if (!started.application || started.app == nullptr) return Built::failure(started.error);
    early->attach(*started.app);
    return std::unique_ptr<BuiltShell>(
        std::make_unique<Loaded>(std::move(early), std::move(started.application)));
  }
};

}  // namespace

}  // namespace shell::gtk

namespace shell {
Platform& native_platform() {
  static gtk::ModulePlatform platform;
  return platform;
}
}  // namespace shell
