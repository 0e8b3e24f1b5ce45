#pragma once
// The shell's one application lifecycle, over whichever backend the build
// has (backend.h): the extensions from the start, the window table and its
// labels, the initialisation scripts in their order, the window events the
// extensions see, and the end of the process.
//
// A run: the extensions are initialised in registration order (a second
// instance ends there, before any backend exists); the backend is started
// and attached; run() posts the setup step and runs the event loop. The
// loop ends when the last window is gone: then the exit event, the
// clean-up (once) and the process ends with status 0. A failing setup step
// runs the clean-up, then the program's failure handler; exit_process runs
// the clean-up and ends the process at once.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace shell {

class Core;

// A window as the program and the extensions see it: its label and options,
// and the native window behind it while it lives.
class CoreWindow final : public Window, public WindowHost {
 public:
  CoreWindow(Core& core, WindowOptions options);

  const WindowOptions& options() const override { return options_; }
  // Null before the backend has made it and once it is gone.
  NativeWindow* native() const { return gone_ ? nullptr : native_.get(); }
  Core& core() const { return core_; }

  // WindowHost: what the native window tells the core (backend.h).
  void report(const WindowEvent& event) override;
  void destroyed() override;
  bool navigation_allowed(std::string_view address) const override;
  void new_window_requested(std::string_view address) const override;
  bool link_clicked(std::string_view address) const override;
  [[noreturn]] void exit_process(int status) override;

  const std::string& label() const override { return options_.label; }
  // The title is the one the window was made with: nothing changes it.
  Result<std::string> title() const override {
    return native() ? Result<std::string>(options_.title) : gone<std::string>();
  }

  // The operations go to the native window while it lives.
  Result<PhysicalSize> inner_size() const override { return ask(&WindowOperations::inner_size); }
  Result<PhysicalPosition> outer_position() const override { return ask(&WindowOperations::outer_position); }
  Result<PhysicalPosition> inner_position() const override { return ask(&WindowOperations::inner_position); }
  Result<PhysicalSize> outer_size() const override { return ask(&WindowOperations::outer_size); }
  Result<bool> is_maximized() const override { return ask(&WindowOperations::is_maximized); }
  Result<bool> is_minimized() const override { return ask(&WindowOperations::is_minimized); }
  Result<bool> is_fullscreen() const override { return ask(&WindowOperations::is_fullscreen); }
  Result<bool> is_tiled() const override { return ask(&WindowOperations::is_tiled); }
  Result<bool> is_visible() const override { return ask(&WindowOperations::is_visible); }
  Result<std::vector<Monitor>> available_monitors() const override {
    return ask(&WindowOperations::available_monitors);
  }
  Result<double> scale_factor() const override { return ask(&WindowOperations::scale_factor); }
  Result<std::string> current_url() const override { return ask(&WindowOperations::current_url); }

  Status set_outer_position(PhysicalPosition p) override { return tell(&WindowOperations::set_outer_position, p); }
  Status set_inner_size(PhysicalSize size) override {
    if (native() && (size.width == 0 || size.height == 0)) return Status::failure("empty size");
    return tell(&WindowOperations::set_inner_size, size);
  }
  Status maximize() override { return tell(&WindowOperations::maximize); }
  Status unminimize() override { return tell(&WindowOperations::unminimize); }
  Status show() override { return tell(&WindowOperations::show); }
  Status set_focus() override { return tell(&WindowOperations::set_focus); }
  Status set_activation(const Activation& a) override { return tell(&WindowOperations::set_activation, a); }
  Status close() override { return tell(&WindowOperations::close); }

 private:
  friend class Core;
  template <class T>
  static Result<T> gone() {
    return Result<T>::failure("the window is gone");
  }
  template <class T>
  Result<T> ask(Result<T> (WindowOperations::*query)() const) const {
    return native() ? (native()->*query)() : gone<T>();
  }
  template <class... Parameters, class... Arguments>
  Status tell(Status (WindowOperations::*request)(Parameters...), Arguments&&... arguments) {
    if (!native()) return Status::failure("the window is gone");
    return (native()->*request)(std::forward<Arguments>(arguments)...);
  }

  Core& core_;
  WindowOptions options_;
  std::unique_ptr<NativeWindow> native_;
  bool gone_ = false;
};

// Starts the backend of a core whose extensions are initialised.
using BackendStart = std::function<Result<std::unique_ptr<Backend>>(Core&)>;

// How a build's backend makes its shell around the core.
struct NativeParts {
  // Before the extensions are initialised (Win32: DPI awareness).
  std::function<void()> prepare_process;
  BackendStart start_backend;
  // Whether the platform watches file descriptors (watch_readable); those
  // asked for before the backend exists join its loop when it is attached.
  bool watches_descriptors = false;
  // Ends the process; must not return. Empty: flush the standard streams
  // and _Exit.
  std::function<void(int)> end_process;
};

class Core final : public App, public BuiltShell {
 public:
  Core(ProgramParts parts, PackagedConfig config, NativeParts native);
  ~Core() override;

  // Initialises the extensions in registration order; the first failure
  // ends it, naming the extension.
  Status initialize_extensions();
  // Starts the backend and hands it the descriptor watches asked for so far.
  Status start_backend();

  Bridge& bridge() { return *bridge_; }
  Backend* backend() const { return backend_.get(); }

  // BuiltShell
  [[noreturn]] void run(std::function<void(const Status&)> on_setup_failure) override;

  // App
  const PackagedConfig& config() const override { return config_; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  // The label check, the native window with the bridge's page script, the
  // extensions' scripts and the window's own, the extensions'
  // on_window_created, then the window opens.
  Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  const std::vector<std::unique_ptr<Extension>>& extensions() const override { return extensions_; }
  [[noreturn]] void exit_process(int status) override;
  Status watch_readable(int fd, std::function<bool()> on_ready) override;

 private:
  friend class CoreWindow;
  // From a native window whose window system has destroyed it.
  void window_destroyed(CoreWindow& window);

  struct Watch {
    int fd;
    std::function<bool()> on_ready;
  };
  void cleanup_extensions();
  [[noreturn]] void end_process(int status);

  const PackagedConfig config_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  SetupStep setup_;
  NativeParts native_;
  std::vector<Watch> early_watches_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<Backend> backend_;
  // Declared after the backend: the windows go first.
  std::map<std::string, std::shared_ptr<CoreWindow>, std::less<>> windows_;
  bool cleaned_up_ = false;
};

// A core with its extensions initialised and its backend attached; the
// failure of either otherwise.
Result<std::unique_ptr<Core>> build_core(ProgramParts parts, PackagedConfig config, NativeParts native);

// The native parts of the build's backend (platform/shell/backends.cmake):
// the one function every backend that a program may have defines.
NativeParts native_parts();

// The Platform of a build, from its native parts.
class CorePlatform final : public Platform {
 public:
  explicit CorePlatform(NativeParts native) : native_(std::move(native)) {}
  Result<std::unique_ptr<BuiltShell>> build(ProgramParts parts, PackagedConfig config) override;

 private:
  NativeParts native_;
};

}  // namespace shell
