#pragma once
// The application shell: native windows with web views, behind one interface.
//
// The program hands the shell its packaged configuration, an ordered list of
// extensions and one setup step; the shell owns the windows, the web views,
// the event loop, the serving of the embedded assets and the command bridge,
// and calls the program back on the main thread.
//
// One lifecycle (core.h) runs over a backend that does only the native work
// (backend.h): gtk/ (GTK 3 + WebKitGTK 4.1, a module loaded by linux/),
// win32/ (Win32 + WebView2) and null/ (in memory, for tests).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/navigation_allow_list.h"
#include "shell/result.h"
#include "url/url.h"

namespace shell {

// ---------------------------------------------------------------------------
// The app asset origin. The embedded assets are served under the custom
// scheme "kelbrano" where the engine serves custom schemes (WebKitGTK), and
// over plain HTTP under the reserved host "kelbrano.localhost" where it does
// not (WebView2). Inside the shell every asset request reaches the asset
// handler in the custom-scheme form.
inline constexpr std::string_view app_asset_scheme = "kelbrano";
inline constexpr std::string_view app_asset_host = "kelbrano.localhost";
inline constexpr std::string_view app_asset_custom_origin = "kelbrano://localhost";
inline constexpr std::string_view app_asset_http_origin = "http://kelbrano.localhost";

// ---------------------------------------------------------------------------
// Geometry, in physical (device) pixels unless the name says logical.

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // top-left in virtual-screen coordinates
  PhysicalSize size;          // the monitor's whole area
  double scale_factor = 1.0;
};

// ---------------------------------------------------------------------------
// Window events the shell delivers to extensions.

enum class WindowEventKind { resized, moved, close_requested, destroyed };

struct WindowEvent {
  WindowEventKind kind{};
  PhysicalSize size;          // resized: the new client-area size
  PhysicalPosition position;  // moved: the new outer position
};

// ---------------------------------------------------------------------------
// What a launch of the program carried from the desktop that started it, so
// that a window manager which prevents focus stealing lets the window that
// answers the launch come to the front: the X11 startup-notification id
// (DESKTOP_STARTUP_ID) and the Wayland activation token
// (XDG_ACTIVATION_TOKEN). Either may be empty.
struct Activation {
  std::string startup_id;
  std::string activation_token;
  bool empty() const { return startup_id.empty() && activation_token.empty(); }
  friend bool operator==(const Activation&, const Activation&) = default;
};

// ---------------------------------------------------------------------------
// What a window answers and what it can be asked to do: the part of a
// window that the program sees and a backend implements alike (backend.h).
// Every call runs on the main thread and may fail.

class WindowOperations {
 public:
  virtual ~WindowOperations() = default;

  // Queries.
  virtual Result<PhysicalSize> inner_size() const = 0;          // client area
  virtual Result<PhysicalPosition> outer_position() const = 0;  // frame's top-left
  // The client area's top-left and the frame's size; a backend that cannot
  // tell answers a failure.
  virtual Result<PhysicalPosition> inner_position() const {
    return Result<PhysicalPosition>::failure("inner_position is not supported");
  }
  virtual Result<PhysicalSize> outer_size() const {
    return Result<PhysicalSize>::failure("outer_size is not supported");
  }
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  // Whether the window is full screen, and whether the window system has
  // it in an arrangement of its own that is not a maximise: maximised on
  // one axis only, or tiled against an edge of the screen. The size and
  // place of a window in either are the arrangement's, not the window's.
  // A backend without such states answers false.
  virtual Result<bool> is_fullscreen() const { return false; }
  virtual Result<bool> is_tiled() const { return false; }
  virtual Result<bool> is_visible() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  virtual Result<double> scale_factor() const = 0;
  // The address the web view shows now.
  virtual Result<std::string> current_url() const = 0;

  // Requests.
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status maximize() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  // Brings the window to the foreground when it is visible, not minimised
  // and not already in front.
  virtual Status set_focus() = 0;
  // Hands the window the activation of a launch that it answers: the next
  // un-minimise, show and set_focus use it, and the launch's startup
  // notification is completed. A backend without such a notion ignores it.
  virtual Status set_activation(const Activation& activation) {
    (void)activation;
    return Status::success();
  }
  virtual Status close() = 0;
};

// A native window with its one web view; both carry the same label.
class Window : public WindowOperations {
 public:
  virtual const std::string& label() const = 0;
  virtual Result<std::string> title() const = 0;
};

// ---------------------------------------------------------------------------
// Creating a window.

// Answer to a page's request for a new window.
enum class NewWindowAnswer { allow, create, refuse };

// Called with the parsed target of every top-level navigation; true allows it.
// An address that does not parse is refused by the shell without a call.
using NavigationHook = std::function<bool(const url::Url&)>;
// Called with the parsed address of every new-window request.
using NewWindowHook = std::function<NewWindowAnswer(const url::Url&)>;

struct WindowOptions {
  std::string label;
  // The start page: an asset path below the app asset origin ("index.html").
  std::string app_path = "index.html";
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  // Run in every new top-level document before any of its own scripts
  // (main frame only), after the shell's and the extensions' scripts.
  std::vector<std::string> init_scripts;
  NavigationHook on_navigation;
  // The addresses on_navigation allows, when they can be listed, in a form
  // an engine can enforce for the main frame before any request is sent.
  // The hook stays the authority: an engine that enforces the list hands
  // every address it stops to the hook.
  std::optional<NavigationAllowList> navigation_allow_list;
  NewWindowHook on_new_window;
};

// ---------------------------------------------------------------------------
// Embedded assets.

struct HttpHeader {
  std::string name;
  std::string value;
};

struct AssetRequest {
  std::string url;            // full address, always in the custom-scheme form
  std::string window_origin;  // origin of the requesting window's start address
};

struct AssetResponse {
  int status = 200;
  std::vector<HttpHeader> headers;
  std::string body;
};

using AssetHandler = std::function<AssetResponse(const AssetRequest&)>;

// ---------------------------------------------------------------------------
// The packaged configuration: fixed at build time, built once at start-up,
// read-only afterwards.

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// RGBA, rows top to bottom.
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct PackagedConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  // Loads the default window icon when the backend first needs it (after
  // the first window is up on GTK); empty, or returning none: no icon.
  std::function<std::optional<Icon>()> default_window_icon;
  // The web view's profile (cookies, storage, cache). Empty: none resolved,
  // the engine then keeps nothing between runs.
  std::filesystem::path webview_data_dir;
  std::filesystem::path webview_cache_dir;
  AssetHandler serve_asset;
  CommandAcl acl;
};

// ---------------------------------------------------------------------------
// Command bridge replies.

struct CommandReply {
  bool ok = false;
  std::string json;  // the result as JSON when ok, else the error text

  static CommandReply success(std::string json_value) { return {true, std::move(json_value)}; }
  static CommandReply error(std::string text) { return {false, std::move(text)}; }
};

// ---------------------------------------------------------------------------
// The running application, as extensions and hooks see it.

class Extension;

// Watching a file descriptor from the event loop: on_ready runs there
// whenever fd is readable, until it returns false. POSIX backends watch;
// other backends answer a failure. The core asks it of its backend for the
// extensions (App), keeping what is asked before the backend exists.
class DescriptorWatcher {
 public:
  virtual ~DescriptorWatcher() = default;
  virtual Status watch_readable(int fd, std::function<bool()> on_ready) = 0;
};

class App : public DescriptorWatcher {
 public:
  virtual ~App() = default;

  virtual const PackagedConfig& config() const = 0;
  // The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual Result<std::shared_ptr<Window>> create_window(WindowOptions options) = 0;

  // Registered extensions, in registration order.
  virtual const std::vector<std::unique_ptr<Extension>>& extensions() const = 0;

  // Runs the pre-exit clean-up of every extension and ends the process
  // with the given status at once, without the exit event.
  [[noreturn]] virtual void exit_process(int status) = 0;
};

// A unit registered with the shell before it is built. The shell initialises
// extensions in registration order and calls the other hooks in that order.
class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string_view name() const = 0;

  // While the shell is built, before any window exists.
  virtual Status initialize(App& app) {
    (void)app;
    return Status::success();
  }
  // Scripts the shell adds to every web view (main frame, document start).
  virtual std::vector<std::string> init_scripts() const { return {}; }
  // Right after a window has been created.
  virtual void on_window_created(App& app, Window& window) {
    (void)app;
    (void)window;
  }
  virtual void on_window_event(App& app, Window& window, const WindowEvent& event) {
    (void)app;
    (void)window;
    (void)event;
  }
  // The exit event: the last window has closed and the exit goes ahead.
  virtual void on_exit(App& app) { (void)app; }
  // Pre-exit clean-up: release what the extension holds.
  virtual void cleanup() {}
  // A bridge command "plugin:<name>|<command>" that passed the permission
  // check; nullopt when the extension has no such command.
  virtual std::optional<CommandReply> handle_command(App& app, Window& window,
                                                     std::string_view command,
                                                     std::string_view args_json) {
    (void)app;
    (void)window;
    (void)command;
    (void)args_json;
    return std::nullopt;
  }
};

// Run once, on the main thread, when the event loop is ready.
using SetupStep = std::function<Status(App&)>;

struct ProgramParts {
  std::vector<std::unique_ptr<Extension>> extensions;
  SetupStep setup;
};

// A built shell, ready to run.
class BuiltShell {
 public:
  virtual ~BuiltShell() = default;
  // Runs the event loop on the main thread. The process ends from inside:
  // with status 0 after the exit event and the clean-up, or, when the setup
  // step fails, through on_setup_failure (which must not return).
  [[noreturn]] virtual void run(std::function<void(const Status&)> on_setup_failure) = 0;
};

// A window system and engine that can build the shell.
class Platform {
 public:
  virtual ~Platform() = default;
  // Creates the event loop and initialises the extensions in order. An
  // extension may end the process from its initialisation (a second instance).
  virtual Result<std::unique_ptr<BuiltShell>> build(ProgramParts program, PackagedConfig config) = 0;
};

// The backend this build was made with.
Platform& native_platform();

}  // namespace shell
