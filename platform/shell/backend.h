#pragma once
// What a backend implements: the native operations under the shell's one
// lifecycle (core.h). A backend makes native windows with their web views,
// answers their queries and carries out their requests, runs the event loop
// and ends it; the core decides everything else (the window table, the
// order of the initialisation scripts, the events the extensions see, the
// end of the process).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

class CoreWindow;

// One native window and its web view. The core calls it only while the
// window is alive (it answers label and title itself, and fails every call
// on a window that is gone); the window reports its events to the core
// (CoreWindow::report, Core::window_destroyed).
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalPosition> inner_position() const {
    return Result<PhysicalPosition>::failure("inner_position is not supported");
  }
  virtual Result<PhysicalSize> outer_size() const {
    return Result<PhysicalSize>::failure("outer_size is not supported");
  }
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<std::string> current_url() const = 0;

  virtual Status set_outer_position(PhysicalPosition position) = 0;
  // Never called with an empty size.
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status maximize() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_activation(const Activation& activation) {
    (void)activation;
    return Status::success();
  }
  virtual Status close() = 0;

  // Shows the window, announced to the extensions, and loads its start
  // page, in the order its engine wants.
  virtual void open() = 0;
};

// The window system and engine of a run.
class Backend {
 public:
  virtual ~Backend() = default;
  // Makes the native window of `window` (its options are set) and its web
  // view, hidden, with `scripts` run in every new top-level document in
  // that order.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(CoreWindow& window,
                                                              const std::vector<std::string>& scripts) = 0;
  // Runs `task` from the event loop once it runs.
  virtual void post(std::function<void()> task) = 0;
  // The event loop; returns once quit() has been called.
  virtual void run_loop() = 0;
  virtual void quit() = 0;
  virtual Status watch_readable(int fd, std::function<bool()> on_ready) = 0;
};

}  // namespace shell
