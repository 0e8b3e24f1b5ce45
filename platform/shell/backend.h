#pragma once
// The contract between the core (core.h) and a backend, both ways.
//
// What the core asks of a backend (Backend, NativeWindow): native windows
// with their web views, their queries and requests, the event loop and its
// end. What a backend tells the core (WindowHost): everything that happens
// to a window of its own, and the questions only the core answers. The core
// decides everything else: the window table, the order of the
// initialisation scripts, the events the extensions see, the end of the
// process.
//
// Threads: every call both ways runs on the thread of the event loop (the
// program's main thread); start_backend and create_window too.
//
// A window's life, in this order:
//   1. Backend::create_window(host, scripts): the native window and its
//      view are made, hidden; nothing is reported yet.
//   2. The core records the window and tells the extensions it was created.
//   3. NativeWindow::open(): the window is shown and its start page loads,
//      in the order its engine wants (GTK loads first, which starts the
//      page's process while the window is mapped; Win32 shows first, so
//      that a restored maximised window is visible from its creation, then
//      the view takes the focus and loads).
//   4. From then on the backend reports through the host: resizes and moves
//      (report), the user's close request (report, then, once the window
//      system has destroyed the window, destroyed()), the navigation and
//      new-window questions, link clicks.
//   5. host.destroyed() is the last call about the window: the core drops
//      the native window with it (after the call returns) and ends the loop
//      with the last window.
// The core calls a NativeWindow only while its window lives (it answers the
// label and the title itself, fails every call on a window that is gone,
// and never asks for an empty size).
//
// A backend finds its windows in a registry of its own (never in the core's
// window table): the core owns the NativeWindow and may destroy it as
// host.destroyed() returns.
//
// Files: a backend is a folder of platform/shell/ with its row in
// backends.cmake, a backend.cmake, and a definition of native_parts()
// (core.h); a module backend defines the module's entry (module.h) instead.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell {

// The core's side of one native window: what the window was made with, and
// everything its backend may tell the core about it.
class WindowHost {
 public:
  virtual const std::string& label() const = 0;
  virtual const WindowOptions& options() const = 0;

  // A window event for the extensions: resized, moved, close_requested
  // (the user asked; the window system closes the window itself). The
  // destroyed event is the core's (destroyed()).
  virtual void report(const WindowEvent& event) = 0;
  // The window system has destroyed the window: the last call about it.
  // The native window may be released when it returns.
  virtual void destroyed() = 0;

  // The navigation hook on an address as the engine gives it: false for an
  // address that does not parse, or one the hook refuses.
  virtual bool navigation_allowed(std::string_view address) const = 0;
  // The page asked for a new window (window.open, a link with a target):
  // the new-window hook hears of an address that parses; no second window
  // ever opens, whatever the hook does.
  virtual void new_window_requested(std::string_view address) const = 0;
  // The user clicked a link of the main frame to another origin, a mail or
  // a telephone address, and the page's link-click script kept the page
  // from starting the navigation: the navigation hook decides (and hands
  // off what the window does not show); true when the window is to load
  // the address itself.
  virtual bool link_clicked(std::string_view address) const = 0;

  // The engine cannot go on: the extensions' clean-up, then the process
  // ends with `status`.
  [[noreturn]] virtual void exit_process(int status) = 0;

 protected:
  ~WindowHost() = default;
};

// One native window and its web view, with the operations of every window
// (shell.h).
class NativeWindow : public WindowOperations {
 public:
  // Shows the window, announced to the extensions, and loads its start
  // page, in the order its engine wants (step 3 above).
  virtual void open() = 0;
};

// The window system and engine of a run. Started by the backend's
// native_parts().start_backend once the extensions are initialised; it
// reads the core's configuration and hands the pages' bridge messages to
// the core's bridge (core.h).
class Backend : public DescriptorWatcher {
 public:
  ~Backend() override = default;
  // Makes the native window of `host` (its options are set) and its web
  // view, hidden, with `scripts` run in every new top-level document in
  // that order.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(WindowHost& host,
                                                              const std::vector<std::string>& scripts) = 0;
  // Runs `task` from the event loop once it runs.
  virtual void post(std::function<void()> task) = 0;
  // The event loop; returns once quit() has been called.
  virtual void run_loop() = 0;
  virtual void quit() = 0;
};

}  // namespace shell
