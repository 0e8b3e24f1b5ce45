#include "shell/core.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

// ----- windows ----------------------------------------------------------------

CoreWindow::CoreWindow(Core& core, WindowOptions options) : core_(core), options_(std::move(options)) {}

void CoreWindow::report(const WindowEvent& event) {
  for (auto& extension : core_.extensions()) extension->on_window_event(core_, *this, event);
}

void CoreWindow::destroyed() { core_.window_destroyed(*this); }

void CoreWindow::exit_process(int status) { core_.exit_process(status); }

bool CoreWindow::navigation_allowed(std::string_view address) const {
  url::ParseResult parsed = url::parse(address);
  if (!parsed) return false;
  return options_.on_navigation ? options_.on_navigation(*parsed.url) : true;
}

bool CoreWindow::link_clicked(std::string_view address) const { return navigation_allowed(address); }

void CoreWindow::new_window_requested(std::string_view address) const {
  if (!options_.on_new_window) return;
  url::ParseResult parsed = url::parse(address);
  if (!parsed) return;
  (void)options_.on_new_window(*parsed.url);
}

// ----- the application ----------------------------------------------------------

Core::Core(ProgramParts parts, PackagedConfig config, NativeParts native)
    : config_(std::move(config)),
      extensions_(std::move(parts.extensions)),
      setup_(std::move(parts.setup)),
      native_(std::move(native)) {}

Core::~Core() {
  windows_.clear();
  backend_.reset();
}

Status Core::initialize_extensions() {
  for (const auto& extension : extensions_) {
    Status status = extension->initialize(*this);
    if (!status)
      return Status::failure("extension " + std::string(extension->name()) + ": " + status.message());
  }
  return Status::success();
}

Status Core::start_backend() {
  if (!bridge_) bridge_ = std::make_unique<Bridge>(*this);
  if (!native_.start_backend) return Status::failure("this build has no window system");
  Result<std::unique_ptr<Backend>> backend = native_.start_backend(*this);
  if (!backend) return backend.status();
  backend_ = std::move(*backend);
  for (auto& watch : early_watches_) (void)backend_->watch_readable(watch.fd, std::move(watch.on_ready));
  early_watches_.clear();
  return Status::success();
}

std::shared_ptr<Window> Core::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> Core::windows() {
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [_, w] : windows_) all.push_back(w);
  return all;
}

Result<std::shared_ptr<Window>> Core::create_window(WindowOptions options) {
  using R = Result<std::shared_ptr<Window>>;
  if (!backend_) return R::failure("the window system is not loaded yet");
  if (windows_.count(options.label)) return R::failure("a window labelled " + options.label + " already exists");
  // The shell's own script first, then the extensions', then the window's.
  std::vector<std::string> scripts;
  if (std::string script = bridge_->page_script(); !script.empty()) scripts.push_back(std::move(script));
  for (auto& extension : extensions_)
    for (auto& s : extension->init_scripts()) scripts.push_back(std::move(s));
  for (const auto& s : options.init_scripts) scripts.push_back(s);

  auto window = std::make_shared<CoreWindow>(*this, std::move(options));
  Result<std::unique_ptr<NativeWindow>> native = backend_->create_window(*window, scripts);
  if (!native) return R::failure(native.status());
  window->native_ = std::move(*native);
  windows_[window->label()] = window;
  for (auto& extension : extensions_) extension->on_window_created(*this, *window);
  if (NativeWindow* n = window->native()) n->open();
  return std::shared_ptr<Window>(window);
}

void Core::window_destroyed(CoreWindow& window) {
  window.gone_ = true;
  auto it = windows_.find(window.label());
  if (it == windows_.end() || it->second.get() != &window) return;
  std::shared_ptr<CoreWindow> alive = it->second;
  windows_.erase(it);
  window.report({WindowEventKind::destroyed, {}, {}});
  if (windows_.empty() && backend_) backend_->quit();
}

Status Core::watch_readable(int fd, std::function<bool()> on_ready) {
  if (!native_.watches_descriptors) return Status::failure("this platform watches no file descriptors");
  if (backend_) return backend_->watch_readable(fd, std::move(on_ready));
  early_watches_.push_back({fd, std::move(on_ready)});
  return Status::success();
}

void Core::run(std::function<void(const Status&)> on_setup_failure) {
  if (!backend_) end_process(1);
  backend_->post([this, on_failure = std::move(on_setup_failure)] {
    if (!setup_) return;
    SetupStep setup = std::move(setup_);
    setup_ = nullptr;
    Status status = setup(*this);
    if (status) return;
    cleanup_extensions();
    if (on_failure) on_failure(status);
    end_process(1);  // the failure handler does not return; this is a backstop
  });

  backend_->run_loop();

  // The last window has closed: the exit event, then the clean-up.
  for (auto& extension : extensions_) extension->on_exit(*this);
  cleanup_extensions();
  end_process(0);
}

void Core::cleanup_extensions() {
  if (cleaned_up_) return;
  cleaned_up_ = true;
  for (auto& extension : extensions_) extension->cleanup();
}

void Core::exit_process(int status) {
  cleanup_extensions();
  end_process(status);
}

void Core::end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (native_.end_process) native_.end_process(status);
  std::_Exit(status);
}

// ----- building -------------------------------------------------------------------

Result<std::unique_ptr<Core>> build_core(ProgramParts parts, PackagedConfig config, NativeParts native) {
  using R = Result<std::unique_ptr<Core>>;
  if (native.prepare_process) native.prepare_process();
  auto core = std::make_unique<Core>(std::move(parts), std::move(config), std::move(native));
  if (Status status = core->initialize_extensions(); !status) return R::failure(status);
  if (Status status = core->start_backend(); !status) return R::failure(status);
  return core;
}

Result<std::unique_ptr<BuiltShell>> CorePlatform::build(ProgramParts parts, PackagedConfig config) {
  Result<std::unique_ptr<Core>> core = build_core(std::move(parts), std::move(config), native_);
  if (!core) return Result<std::unique_ptr<BuiltShell>>::failure(core.status());
  return std::unique_ptr<BuiltShell>(std::move(*core));
}

Platform& native_platform() {
  static CorePlatform platform(native_parts());
  return platform;
}

}  // namespace shell
