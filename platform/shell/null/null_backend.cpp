#include "shell/null/null_backend.h"

#include <stdexcept>

namespace shell::null {

NullWindow::NullWindow(NullBackend& backend, WindowHost& window, std::vector<std::string> scripts)
    : backend_(backend), window_(window), scripts_(std::move(scripts)) {
  const LogicalSize& inner = window.options().inner_size;
  size = {uint32_t(inner.width), uint32_t(inner.height)};
  backend_.windows_.push_back(this);
}

NullWindow::~NullWindow() { std::erase(backend_.windows_, this); }

void NullWindow::closed() { backend_.post([this] { close_by_user(); }); }

void NullWindow::open() {
  visible = true;
  url = std::string(app_asset_custom_origin) + "/" + options().app_path;
}

bool NullWindow::navigate(std::string_view address) {
  if (!window_.navigation_allowed(address)) return false;
  url = std::string(address);
  return true;
}

void NullWindow::request_new_window(std::string_view address) { window_.new_window_requested(address); }

void NullWindow::report(const WindowEvent& event) { window_.report(event); }

void NullWindow::report_change(PhysicalPosition position_before, PhysicalSize size_before) {
  if (!raises_events) return;
  if (position != position_before) report({WindowEventKind::moved, {}, position});
  if (size != size_before) report({WindowEventKind::resized, size, {}});
}

Status NullWindow::set_outer_position(PhysicalPosition p) {
  const PhysicalPosition position_before = position;
  Status status = RecordedWindow::set_outer_position(p);
  if (status) report_change(position_before, size);
  return status;
}

Status NullWindow::set_inner_size(PhysicalSize s) {
  const PhysicalSize size_before = size;
  Status status = RecordedWindow::set_inner_size(s);
  if (status) report_change(position, size_before);
  return status;
}

Status NullWindow::maximize() {
  const PhysicalPosition position_before = position;
  const PhysicalSize size_before = size;
  Status status = RecordedWindow::maximize();
  if (!status) return status;
  position = work_area_position;
  size = work_area_size;
  report_change(position_before, size_before);
  return status;
}

void NullWindow::close_by_user() {
  if (destroyed_) return;  // closed already
  destroyed_ = true;
  WindowHost& window = window_;  // this native window may go with it
  window.report({WindowEventKind::close_requested, {}, {}});
  window.destroyed();
}

// ----- the backend ----------------------------------------------------------------

NullWindow* NullBackend::window(std::string_view label) const {
  for (NullWindow* window : windows_)
    if (!window->destroyed() && window->label() == label) return window;
  return nullptr;
}

Result<std::unique_ptr<NativeWindow>> NullBackend::create_window(WindowHost& window,
                                                                 const std::vector<std::string>& scripts) {
  using R = Result<std::unique_ptr<NativeWindow>>;
  if (!fail_create_window.empty()) return R::failure(fail_create_window);
  auto native = std::make_unique<NullWindow>(*this, window, scripts);
  if (on_create) on_create(*native);
  return std::unique_ptr<NativeWindow>(std::move(native));
}

void NullBackend::run_loop() {
  while (!quit_) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    } else if (!steps.empty()) {
      auto step = std::move(steps.front());
      steps.pop_front();
      step();
    } else {
      throw std::logic_error("the null event loop has nothing left to run and was not ended");
    }
  }
}

Status NullBackend::watch_readable(int fd, std::function<bool()> on_ready) {
  watches.emplace_back(fd, std::move(on_ready));
  return Status::success();
}

NativeParts native_parts(std::function<void(NullBackend&)> made) {
  NativeParts parts;
  parts.start_backend = [made = std::move(made)](Core& core) -> Result<std::unique_ptr<Backend>> {
    auto backend = std::make_unique<NullBackend>(core);
    if (made) made(*backend);
    return std::unique_ptr<Backend>(std::move(backend));
  };
  parts.watches_descriptors = true;
  parts.end_process = [](int status) { throw ProcessEnd{status}; };
  return parts;
}

Result<Started> start(ProgramParts parts, PackagedConfig config) {
  Started started;
  auto core = build_core(std::move(parts), std::move(config),
                         native_parts([&started](NullBackend& backend) { started.backend = &backend; }));
  if (!core) return Result<Started>::failure(core.status());
  started.core = std::move(*core);
  return started;
}

int run(Core& core, std::function<void(const Status&)> on_setup_failure) {
  try {
    core.run(std::move(on_setup_failure));
  } catch (const ProcessEnd& end) {
    return end.status;
  }
}

}  // namespace shell::null
