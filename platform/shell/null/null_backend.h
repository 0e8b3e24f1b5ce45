#pragma once
// The null backend: in-memory windows and views under the real lifecycle.
//
// A small window system: a window's requests raise the events a real one
// would (a move its moved event, a resize its resized event, a maximise
// both, as the window fills the work area), unless a test turns that off;
// what the user does (a move of their own, a close, a navigation) is
// scripted by the caller. The event loop is a queue; it runs the shell's
// lifecycle (shell/core.h) where no window system is wanted, in tests.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/core.h"
#include "shell/null/recorded_window.h"

namespace shell::null {

// How a process of the null backend ends: thrown by end_process, so that a
// caller can see the status and go on.
struct ProcessEnd {
  int status;
};

class NullBackend;

// A window of the null backend: its queries and requests are those of a
// recorded window, and a request that moves or resizes it reports that, at
// once; a close goes through the same steps as the user's, from the loop,
// as a window manager does it.
class NullWindow final : public RecordedWindow<NativeWindow> {
 public:
  NullWindow(NullBackend& backend, WindowHost& window, std::vector<std::string> scripts);
  ~NullWindow() override;

  WindowHost& shell_window() const { return window_; }
  const std::string& label() const { return window_.label(); }
  bool destroyed() const { return destroyed_; }
  const WindowOptions& options() const { return window_.options(); }
  // The scripts the view runs in every new top-level document, in order.
  const std::vector<std::string>& scripts() const { return scripts_; }

  // The page goes to `address`, as a link or a script would take it: the
  // navigation hook decides, and the view shows the address when it allows.
  bool navigate(std::string_view address);
  // The page asks for a new window (window.open, a link aimed at one).
  void request_new_window(std::string_view address);
  // The window system reports an event.
  void report(const WindowEvent& event);
  // The user closes the window: close requested, then the window is gone.
  void close_by_user();

  // Shown, with the start page (`url`) loaded.
  void open() override;

  // Requests that move or resize the window report it when they change it.
  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(PhysicalSize size) override;
  Status maximize() override;

  // Off: requests raise no event (a window system that reports nothing).
  bool raises_events = true;
  // Where a maximised window goes: the primary monitor below a panel.
  PhysicalPosition work_area_position{0, 0};
  PhysicalSize work_area_size{1920, 1050};

 private:
  void closed() override;
  // Reports what a request changed, as the window system would.
  void report_change(PhysicalPosition position_before, PhysicalSize size_before);

  NullBackend& backend_;
  WindowHost& window_;
  std::vector<std::string> scripts_;
  bool destroyed_ = false;
};

class NullBackend final : public Backend {
 public:
  explicit NullBackend(Core& core) : core_(core) {}

  // What the "window system" does to each new window before the extensions
  // hear of it (a restored size, a monitor layout); may be empty.
  std::function<void(NullWindow&)> on_create;
  // When set, window creation fails with this text.
  std::string fail_create_window;
  // Steps of the script, run by the loop in order once the posted tasks
  // have run; a loop with nothing left to run and not ended is an error.
  std::deque<std::function<void()>> steps;
  // Descriptor watches asked for.
  std::vector<std::pair<int, std::function<bool()>>> watches;

  // The native window with this label, or null.
  NullWindow* window(std::string_view label) const;

  Result<std::unique_ptr<NativeWindow>> create_window(WindowHost& window,
                                                      const std::vector<std::string>& scripts) override;
  void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  void run_loop() override;
  void quit() override { quit_ = true; }
  Status watch_readable(int fd, std::function<bool()> on_ready) override;

 private:
  friend class NullWindow;
  Core& core_;
  std::vector<NullWindow*> windows_;  // the backend's own, as made
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
};

// The native parts of the null backend: `made` receives each backend it
// starts (so that a caller can script it), and the process ends with
// ProcessEnd.
NativeParts native_parts(std::function<void(NullBackend&)> made = {});

// A core on the null backend, its extensions initialised.
struct Started {
  std::unique_ptr<Core> core;
  NullBackend* backend = nullptr;
};
Result<Started> start(ProgramParts parts, PackagedConfig config = {});

// Runs the core's event loop to its end; the status the process ends with.
int run(Core& core, std::function<void(const Status&)> on_setup_failure = {});

}  // namespace shell::null
