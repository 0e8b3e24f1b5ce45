// The Win32 backend: COM, the window classes, the native side of window
// creation, and the message loop.

#include <objbase.h>

#include "shell/win32/win32_backend.h"

namespace shell::win32 {

namespace {

constexpr const wchar_t* app_class_name = L"Kelbrano.App";
constexpr UINT run_task_message = WM_APP + 1;

}  // namespace

std::string start_address(const WindowOptions& options) {
  return std::string(app_asset_http_origin) + "/" + options.app_path;
}

Win32Backend::Win32Backend(Core& core, WebViewLayer views) : core_(core), views_(std::move(views)) {}

Win32Backend::~Win32Backend() {
  webview_shared_.reset();
  if (app_window_) DestroyWindow(app_window_);
  // The classes carry this application's icon: they go with it.
  UnregisterClassW(window_class_name, GetModuleHandleW(nullptr));
  UnregisterClassW(app_class_name, GetModuleHandleW(nullptr));
  if (default_icon_) DestroyIcon(default_icon_);
  if (com_initialized_) CoUninitialize();
}

Status Win32Backend::start() {
  // The web view lives in a single-threaded apartment on this thread.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Status::failure(error_text("CoInitializeEx failed", DWORD(hr)));
  com_initialized_ = true;

  if (config().default_window_icon)
    if (std::optional<Icon> icon = config().default_window_icon()) default_icon_ = icon_from_rgba(*icon);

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
  app_class.lpfnWndProc = &Win32Backend::app_proc;
  app_class.hInstance = instance;
  app_class.lpszClassName = app_class_name;
  if (!RegisterClassExW(&app_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Status::failure(error_text("RegisterClassExW failed", GetLastError()));
  app_window_ = CreateWindowExW(0, app_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (app_window_ == nullptr) return Status::failure(error_text("CreateWindowExW failed", GetLastError()));
  return Status::success();
}

LRESULT CALLBACK Win32Backend::app_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && message == run_task_message && !self->tasks_.empty()) {
    std::function<void()> task = std::move(self->tasks_.front());
    self->tasks_.erase(self->tasks_.begin());
    task();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Win32Backend::post(std::function<void()> task) {
  tasks_.push_back(std::move(task));
  PostMessageW(app_window_, run_task_message, 0, 0);
}

void Win32Backend::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

Result<std::unique_ptr<NativeWindow>> Win32Backend::create_window(WindowHost& window,
                                                                  const std::vector<std::string>& scripts) {
  using R = Result<std::unique_ptr<NativeWindow>>;
  if (views_.check)
    if (Status present = views_.check(); !present) return R::failure(present);
  auto native = std::make_unique<Win32Window>(*this, window);
  Status created = native->create(default_icon_);
  if (!created) return R::failure(created);
  if (views_.create) {
    auto view = views_.create(*this, *native, scripts);
    if (!view) return R::failure(view.status());  // the window goes with `native`
    native->attach_view(std::move(*view));
  }
  native->start_reporting();
  return std::unique_ptr<NativeWindow>(std::move(native));
}

void Win32Backend::bridge_message(Win32Window& window, std::string_view page_address, std::string_view message) {
  // One web view a window, with the window's label.
  const std::string& label = window.shell_window().label();
  std::optional<std::string> answer = bridge().handle_message(page_address, label, label, message);
  if (answer && window.view()) window.view()->post_json(*answer);
}

Status Win32Backend::watch_readable(int, std::function<bool()>) {
  return Status::failure("watching file descriptors is not supported on Windows");
}

WebViewLayer webview_layer() {
  WebViewLayer layer;
  layer.check = []() -> Status {
    Result<bool> runtime = webview2_runtime_available();
    if (!runtime) return runtime.status();
    if (!*runtime) {
      show_missing_runtime_dialog();
      return Status::failure("the WebView2 Runtime could not be found");
    }
    return Status::success();
  };
  layer.create = &create_webview;
  return layer;
}

NativeParts native_parts(WebViewLayer views) {
  NativeParts parts;
  // Before any window of the process exists.
  parts.prepare_process = [] { (void)make_process_dpi_aware(); };
  parts.start_backend = [views = std::move(views)](Core& core) -> Result<std::unique_ptr<Backend>> {
    auto backend = std::make_unique<Win32Backend>(core, views);
    if (Status status = backend->start(); !status) return Result<std::unique_ptr<Backend>>::failure(status);
    return std::unique_ptr<Backend>(std::move(backend));
  };
  return parts;
}

}  // namespace shell::win32

namespace shell {
NativeParts native_parts() { return win32::native_parts(); }
}  // namespace shell
