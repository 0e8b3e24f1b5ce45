// The Win32 backend's application: DPI awareness, extensions, COM, the
// message loop and the end of life.

#include <objbase.h>

#include <cstdio>
#include <cstdlib>

#include "shell/backend_platform.h"
#include "shell/win32/win32_backend.h"

namespace shell::win32 {

namespace {

constexpr const wchar_t* app_class_name = L"Kelbrano.App";
constexpr UINT run_setup_message = WM_APP + 1;

}  // namespace

std::string start_address(const WindowOptions& options) {
  return std::string(app_asset_http_origin) + "/" + options.app_path;
}

Win32App::Win32App(ProgramParts builder, PackagedConfig context)
    : context_(std::move(context)),
      extensions_(std::move(builder.extensions)),
      setup_(std::move(builder.setup)) {}

Win32App::~Win32App() {
  windows_.clear();
  webview_shared_.reset();
  if (app_window_) DestroyWindow(app_window_);
  // The classes carry this application's icon: they go with it.
  UnregisterClassW(window_class_name, GetModuleHandleW(nullptr));
  UnregisterClassW(app_class_name, GetModuleHandleW(nullptr));
  if (default_icon_) DestroyIcon(default_icon_);
  if (com_initialized_) CoUninitialize();
}

Status Win32App::start() {
  // Before any window of the process exists.
  (void)make_process_dpi_aware();

  // Extensions first: a second instance ends here, before anything else.
  if (Status status = initialize_extensions(extensions_, *this); !status) return status;

  // The web view lives in a single-threaded apartment on this thread.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Status::failure(error_text("CoInitializeEx failed", DWORD(hr)));
  com_initialized_ = true;

  if (context_.default_window_icon)
    if (std::optional<Icon> icon = context_.default_window_icon()) default_icon_ = icon_from_rgba(*icon);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &Win32Window::window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = window_class_name;
  window_class.hIcon = default_icon_;
  window_class.hIconSm = default_icon_;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Status::failure(error_text("RegisterClassExW failed", GetLastError()));

  WNDCLASSEXW app_class{};
  app_class.cbSize = sizeof(app_class);
  app_class.lpfnWndProc = &Win32App::app_proc;
  app_class.hInstance = instance;
  app_class.lpszClassName = app_class_name;
  if (!RegisterClassExW(&app_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Status::failure(error_text("RegisterClassExW failed", GetLastError()));
  app_window_ = CreateWindowExW(0, app_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (app_window_ == nullptr) return Status::failure(error_text("CreateWindowExW failed", GetLastError()));
  bridge_ = std::make_unique<Bridge>(*this);
  return Status::success();
}

LRESULT CALLBACK Win32App::app_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && message == run_setup_message) {
    self->run_setup();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32App::run_setup() {
  if (!setup_) return;
  SetupStep setup = std::move(setup_);
  setup_ = nullptr;
  Status status = setup(*this);
  if (!status) {
    cleanup_extensions();
    if (on_setup_failure_) on_setup_failure_(status);
    end_process(1);  // on_setup_failure does not return; this is a backstop
  }
}

void Win32App::run(std::function<void(const Status&)> on_setup_failure) {
  on_setup_failure_ = std::move(on_setup_failure);
  // The setup step runs once the loop is running.
  PostMessageW(app_window_, run_setup_message, 0, 0);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  // The last window has closed: the exit event, then the clean-up.
  for (auto& extension : extensions_) extension->on_exit(*this);
  cleanup_extensions();
  end_process(0);
}

std::shared_ptr<Window> Win32App::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> Win32App::windows() {
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [_, w] : windows_) all.push_back(w);
  return all;
}

Result<std::shared_ptr<Window>> Win32App::create_window(WindowOptions options) {
  using R = Result<std::shared_ptr<Window>>;
  if (windows_.count(options.label)) return R::failure("a window labelled " + options.label + " already exists");
  Result<bool> runtime = webview2_runtime_available();
  if (!runtime) return R::failure(runtime.status());
  if (!*runtime) {
    show_missing_runtime_dialog();
    return R::failure("the WebView2 Runtime could not be found");
  }
  auto window = make_window(std::move(options), true);
  if (!window) return R::failure(window.status());
  return std::shared_ptr<Window>(*window);
}

Result<std::shared_ptr<Win32Window>> Win32App::create_native_window(WindowOptions options) {
  using R = Result<std::shared_ptr<Win32Window>>;
  if (windows_.count(options.label)) return R::failure("a window labelled " + options.label + " already exists");
  return make_window(std::move(options), false);
}

Result<std::shared_ptr<Win32Window>> Win32App::make_window(WindowOptions options, bool with_view) {
  using R = Result<std::shared_ptr<Win32Window>>;
  // The shell's own script first, then the extensions', then the window's.
  std::vector<std::string> scripts;
  if (bridge_)
    if (std::string script = bridge_->page_script(); !script.empty()) scripts.push_back(std::move(script));
  for (auto& extension : extensions_)
    for (auto& s : extension->init_scripts()) scripts.push_back(std::move(s));
  for (const auto& s : options.init_scripts) scripts.push_back(s);

  auto window = std::make_shared<Win32Window>(*this, std::move(options));
  Status created = window->create(default_icon_);
  if (!created) return R::failure(created);
  if (with_view) {
    auto view = create_webview(*this, *window, scripts);
    if (!view) return R::failure(view.status());  // the window goes with `window`
    window->attach_view(std::move(*view));
  }

  windows_[window->label()] = window;
  window->start_reporting();
  for (auto& extension : extensions_) extension->on_window_created(*this, *window);
  // Visible from creation (a restored maximised window already is).
  (void)window->show();
  if (window->view()) {
    window->view()->focus();  // the view takes the keyboard focus
    window->view()->load_start_page();
  }
  return window;
}

void Win32App::window_event(Win32Window& window, const WindowEvent& event) {
  for (auto& extension : extensions_) extension->on_window_event(*this, window, event);
}

void Win32App::window_destroyed(Win32Window& window) {
  auto it = windows_.find(window.label());
  if (it == windows_.end() || it->second.get() != &window) return;
  std::shared_ptr<Win32Window> alive = it->second;
  windows_.erase(it);
  window_event(*alive, {WindowEventKind::destroyed, {}, {}});
  if (windows_.empty()) PostQuitMessage(0);
}

void Win32App::bridge_message(Win32Window& window, std::string_view page_address, std::string_view message) {
  if (!bridge_) return;
  // One web view a window, with the window's label.
  std::optional<std::string> answer = bridge_->handle_message(page_address, window.label(), window.label(), message);
  if (answer && window.view()) window.view()->post_json(*answer);
}

Status Win32App::watch_readable(int, std::function<bool()>) {
  return Status::failure("watching file descriptors is not supported on Windows");
}

void Win32App::cleanup_extensions() {
  if (cleaned_up_) return;
  cleaned_up_ = true;
  for (auto& extension : extensions_) extension->cleanup();
}

void Win32App::end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void Win32App::exit_process(int status) {
  cleanup_extensions();
  end_process(status);
}

// ---------------------------------------------------------------------------

}  // namespace shell::win32

namespace shell {
Platform& native_platform() {
  static BackendPlatform<win32::Win32App> platform;
  return platform;
}
}  // namespace shell
