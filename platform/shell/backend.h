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

// One native window and its web view, with the operations of every window
// (shell.h). The core calls it only while the window is alive (it answers
// the label and the title itself, fails every call on a window that is
// gone, and never asks for an empty size); the window reports its events
// to the core (CoreWindow::report, Core::window_destroyed).
class NativeWindow : public WindowOperations {
 public:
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
