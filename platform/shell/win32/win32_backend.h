#pragma once
// The Win32 + WebView2 backend: native windows, web views and the message loop.
//
// Everything here runs on the main thread, the thread that built the shell
// and runs its message loop.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/core.h"
// UTF-8 <-> UTF-16 (text::wide_from_utf8, text::utf8_from_wide).
#include "text/utf8.h"

namespace shell::win32 {

// Text of a Win32 error code ("... (error 5)").
inline std::string error_text(std::string_view what, DWORD code) {
  return std::string(what) + " (error " + std::to_string(code) + ")";
}

// ---------------------------------------------------------------------------
// Per-monitor DPI awareness and the DPI functions of newer Windows versions,
// loaded at run time so that the program starts on any Windows 10.

// Makes the process per-monitor DPI aware (v2 where there is one). Returns
// false when the system refused every way of doing it.
bool make_process_dpi_aware();
UINT dpi_of_window(HWND window);
UINT dpi_of_monitor(HMONITOR monitor);
// The outer rectangle of a window whose client area is `client`.
RECT outer_rect_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi);
// Logical (96 DPI) length to physical pixels at `dpi`.
int to_physical(double logical, UINT dpi);

// ---------------------------------------------------------------------------
// The default window icon: an icon handle made from an RGBA image.
HICON icon_from_rgba(const Icon& icon);

// ---------------------------------------------------------------------------
// The embedded browser runtime.

// Whether a WebView2 runtime is installed for this user, as far as a build
// without the SDK's loader can tell: the EdgeUpdate client keys of the
// runtime, machine-wide and per-user, with a version ("pv") that is present
// and not "0.0.0.0".
bool webview2_runtime_registered();
// The runtime check used before a web view is created: with the SDK the
// loader's own look-up, without it the registry. A failure when the loader
// cannot be loaded.
Result<bool> webview2_runtime_available();
// The task dialog shown when there is no runtime; returns when it is closed.
void show_missing_runtime_dialog();
// The dialog's content text, with its one link.
std::wstring missing_runtime_dialog_content();
inline constexpr std::wstring_view runtime_download_address =
    L"https://developer.microsoft.com/microsoft-edge/webview2/";

// ---------------------------------------------------------------------------
// The web view of one window. webview2.cpp implements it when the build has
// the WebView2 SDK; without it no view can be created.

class Win32Backend;
class Win32Window;

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void set_bounds(const RECT& client) = 0;
  // The window moved: the engine places its pop-ups anew.
  virtual void parent_moved() {}
  virtual std::string current_url() const = 0;
  virtual void focus() = 0;
  // Opens the window's start page.
  virtual void load_start_page() = 0;
  // Sends a JSON message to the page (the command bridge's answers).
  virtual void post_json(const std::string& json) = 0;
  // Releases the view; called while its window is destroyed.
  virtual void close() = 0;
};

// What the web view layer keeps for the whole application (WebView2: the
// one environment of its windows); released with the application.
class WebViewShared {
 public:
  virtual ~WebViewShared() = default;
};

// Creates the view inside `window`, with `scripts` run at document start in
// that order. Waits (pumping messages) until the engine has answered.
Result<std::unique_ptr<WebView>> create_webview(Win32Backend& backend, Win32Window& window,
                                                const std::vector<std::string>& scripts);

// The web view layer the backend puts in its windows: the program's is
// webview_layer() (WebView2, or the build without the SDK, which has no
// views); the tests of the native windows give one that makes none.
struct WebViewLayer {
  // Before a window is made: whether the engine is there. A failure, told to
  // the user by then, stops the window.
  std::function<Status()> check;
  // The window's view, made inside it; without one, windows have no view.
  std::function<Result<std::unique_ptr<WebView>>(Win32Backend&, Win32Window&, const std::vector<std::string>&)>
      create;
};
// The runtime check (with its dialog when there is no runtime) and
// create_webview.
WebViewLayer webview_layer();

// The start page of a window: its asset path under the app asset origin.
std::string start_address(const WindowOptions& options);

// ---------------------------------------------------------------------------

class Win32Window final : public NativeWindow {
 public:
  Win32Window(Win32Backend& backend, WindowHost& window);
  ~Win32Window() override;

  // Creates the native window, visible, with the requested inner size at the
  // DPI of the monitor the system placed it on.
  Status create(HICON icon);
  void attach_view(std::unique_ptr<WebView> view);
  // From here on, moves and resizes are reported to the extensions.
  void start_reporting() { reporting_ = true; }

  HWND hwnd() const { return hwnd_; }
  const WindowOptions& options() const { return window_.options(); }
  WindowHost& shell_window() const { return window_; }
  WebView* view() const { return view_.get(); }

  // Shown (it is from its creation, unless something hid it since); then the
  // view takes the keyboard focus and loads the start page.
  void open() override {
    (void)show();
    if (view_) {
      view_->focus();
      view_->load_start_page();
    }
  }

  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<bool> is_maximized() const override { return IsZoomed(hwnd_) != FALSE; }
  Result<bool> is_minimized() const override { return IsIconic(hwnd_) != FALSE; }
  Result<bool> is_visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<double> scale_factor() const override { return double(dpi_of_window(hwnd_)) / 96.0; }
  Result<std::string> current_url() const override { return view_ ? view_->current_url() : std::string(); }

  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(PhysicalSize size) override;
  Status maximize() override {
    ShowWindow(hwnd_, SW_MAXIMIZE);
    return Status::success();
  }
  Status unminimize() override {
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return Status::success();
  }
  Status show() override {
    if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOW);
    return Status::success();
  }
  Status set_focus() override;
  Status close() override;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void report_size();
  void report_position();

  Win32Backend& backend_;
  WindowHost& window_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<WebView> view_;
  bool reporting_ = false;
  bool have_size_ = false;
  bool have_position_ = false;
  PhysicalSize last_size_{};
  PhysicalPosition last_position_{};
};

inline constexpr DWORD window_style = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD window_ex_style = 0;
inline constexpr const wchar_t* window_class_name = L"Kelbrano.Window";

class Win32Backend final : public Backend {
 public:
  Win32Backend(Core& core, WebViewLayer views);
  ~Win32Backend() override;

  // COM, the default icon, the window classes and the message window.
  Status start();

  // The layer's check, the native window and its web view.
  Result<std::unique_ptr<NativeWindow>> create_window(WindowHost& window,
                                                      const std::vector<std::string>& scripts) override;
  void post(std::function<void()> task) override;
  void run_loop() override;
  void quit() override { PostQuitMessage(0); }
  Status watch_readable(int fd, std::function<bool()> on_ready) override;

  // A message a page sent through the web view's message channel, with the
  // page's address as the engine reports it: a command bridge call, whose
  // answer goes back to that page. Other messages are dropped.
  void bridge_message(Win32Window& window, std::string_view page_address, std::string_view message);

  const PackagedConfig& config() const { return core_.config(); }
  Core& core() { return core_; }
  Bridge& bridge() { return core_.bridge(); }
  HICON default_icon() const { return default_icon_; }
  std::unique_ptr<WebViewShared>& webview_shared() { return webview_shared_; }

 private:
  static LRESULT CALLBACK app_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  Core& core_;
  WebViewLayer views_;
  std::vector<std::function<void()>> tasks_;
  std::unique_ptr<WebViewShared> webview_shared_;
  HWND app_window_ = nullptr;
  HICON default_icon_ = nullptr;
  bool com_initialized_ = false;
};

// The Win32 platform's parts around the core: DPI awareness before the
// extensions, then this backend with `views` in its windows.
NativeParts native_parts(WebViewLayer views = webview_layer());

}  // namespace shell::win32
