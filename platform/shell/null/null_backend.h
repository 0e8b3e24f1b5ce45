#pragma once
// The null backend: in-memory windows and views under the real lifecycle.
//
// Navigations and window events are scripted by the caller and the event
// loop is a queue; it runs the shell's lifecycle (shell/core.h) where no
// window system is wanted, in tests.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/core.h"

namespace shell::null {

// How a process of the null backend ends: thrown by end_process, so that a
// caller can see the status and go on.
struct ProcessEnd {
  int status;
};

class NullBackend;

// A window whose queries answer from its fields and whose requests change
// them and are logged; any of them can be made to fail.
class NullWindow final : public NativeWindow {
 public:
  NullWindow(NullBackend& backend, CoreWindow& window, std::vector<std::string> scripts);

  // State the queries answer from.
  PhysicalSize size{1280, 800};
  PhysicalPosition position{100, 100};
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  double scale = 1.0;
  std::string url;  // the address the view shows; the start page once opened
  std::vector<Monitor> monitors{{"primary", {0, 0}, {1920, 1080}, 1.0}};
  // Names of queries and requests that fail ("inner_size", "maximize", ...).
  std::set<std::string> failing;
  // Every request made, in order: "set_outer_position 10,20", "maximize", ...
  std::vector<std::string> log;
  // Called after each successful request; lets a caller feed events back.
  std::function<void(const std::string&)> on_request;

  CoreWindow& shell_window() const { return window_; }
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

  Result<PhysicalSize> inner_size() const override { return answer("inner_size", size); }
  Result<PhysicalPosition> outer_position() const override { return answer("outer_position", position); }
  Result<bool> is_maximized() const override { return answer("is_maximized", maximized); }
  Result<bool> is_minimized() const override { return answer("is_minimized", minimized); }
  Result<bool> is_visible() const override { return answer("is_visible", visible); }
  Result<std::vector<Monitor>> available_monitors() const override {
    return answer("available_monitors", monitors);
  }
  Result<double> scale_factor() const override { return answer("scale_factor", scale); }
  Result<std::string> current_url() const override { return answer("current_url", url); }

  Status set_outer_position(PhysicalPosition p) override {
    return request("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y), "set_outer_position",
                   [&] { position = p; });
  }
  Status set_inner_size(PhysicalSize s) override {
    return request("set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height), "set_inner_size",
                   [&] { size = s; });
  }
  Status maximize() override { return request("maximize", "maximize", [&] { maximized = true; }); }
  Status unminimize() override { return request("unminimize", "unminimize", [&] { minimized = false; }); }
  Status show() override { return request("show", "show", [&] { visible = true; }); }
  Status set_focus() override { return request("set_focus", "set_focus", [] {}); }
  // As a window manager does: the close goes through the same steps as the
  // user's, from the loop.
  Status close() override { return request("close", "close", [this] { post_close(); }); }
  void open() override;

 private:
  template <class T>
  Result<T> answer(const char* name, const T& value) const {
    if (failing.count(name)) return Result<T>::failure(std::string(name) + " failed");
    return value;
  }
  template <class F>
  Status request(std::string entry, const char* name, F apply) {
    log.push_back(entry);
    if (failing.count(name)) return Status::failure(std::string(name) + " failed");
    apply();
    if (on_request) on_request(entry);
    return Status::success();
  }
  void post_close();

  NullBackend& backend_;
  CoreWindow& window_;
  std::vector<std::string> scripts_;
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

  Result<std::unique_ptr<NativeWindow>> create_window(CoreWindow& window,
                                                      const std::vector<std::string>& scripts) override;
  void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  void run_loop() override;
  void quit() override { quit_ = true; }
  Status watch_readable(int fd, std::function<bool()> on_ready) override;

 private:
  Core& core_;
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
