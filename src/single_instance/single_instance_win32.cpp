// The single-instance guard on Windows: the named mutex "<identifier>-sim"
// marks the first instance of the log-on session; its hidden message window
// (class "<identifier>-sic", title "<identifier>-siw") receives the launch
// messages of later launches as WM_COPYDATA.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include "single_instance/launch_message.h"
#include "text/utf8.h"
#include "single_instance/single_instance.h"

namespace kelbrano {
namespace {

constexpr int looks = 40;
constexpr DWORD look_interval_ms = 25;
constexpr UINT send_limit_ms = 10000;

// Carried by the message window in its user data; freed on WM_DESTROY.
struct WindowContext {
  shell::App* app = nullptr;
  SecondLaunchHandler handler;
  bool* adopted = nullptr;  // set once the window has taken the record
};

std::wstring wide(std::string_view utf8) { return text::wide_from_utf8(utf8); }

// UTF-8 of a Windows text; unpaired surrogates become U+FFFD.
std::string utf8(const wchar_t* text, size_t size) {
  return text::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), size));
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      auto* context = static_cast<WindowContext*>(create->lpCreateParams);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(context));
      if (context != nullptr && context->adopted != nullptr) *context->adopted = true;
      return 0;
    }
    case WM_COPYDATA: {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* context = reinterpret_cast<WindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (data == nullptr) return 1;
      auto launch = single_instance::read_launch_message(data->dwData, data->lpData, data->cbData);
      if (launch && context != nullptr && context->handler)
        context->handler(*context->app, std::move(launch->args), std::move(launch->cwd), {});
      return 1;
    }
    case WM_DESTROY: {
      auto* context = reinterpret_cast<WindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete context;
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

std::string own_directory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring buffer(size, L'\0');
  DWORD written = GetCurrentDirectoryW(size, buffer.data());
  if (written == 0 || written >= size) return {};
  return utf8(buffer.data(), written);
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(utf8(argv[i], wcslen(argv[i])));
  LocalFree(argv);
  return args;
}

void send_launch_message(const std::wstring& class_name, const std::wstring& title) {
  HWND target = nullptr;
  for (int look = 0; look < looks; ++look) {
    if (look > 0) Sleep(look_interval_ms);
    target = FindWindowW(class_name.c_str(), title.c_str());
    if (target != nullptr) break;
  }
  if (target == nullptr) return;
  DWORD process = 0;
  GetWindowThreadProcessId(target, &process);
  if (process != 0) AllowSetForegroundWindow(process);

  std::string payload = single_instance::build_launch_payload(own_directory(), own_arguments());
  COPYDATASTRUCT data{};
  data.dwData = ULONG_PTR(single_instance::launch_tag);
  data.cbData = DWORD(payload.size());
  data.lpData = payload.empty() ? nullptr : payload.data();
  DWORD_PTR result = 0;
  SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                      send_limit_ms, &result);
}

}  // namespace

struct SingleInstance::State {
  HANDLE mutex = nullptr;
  HWND window = nullptr;
};

SingleInstance::SingleInstance(std::string identifier, SecondLaunchHandler handler)
    : identifier_(std::move(identifier)), handler_(std::move(handler)) {}

SingleInstance::~SingleInstance() { cleanup(); }

shell::Status SingleInstance::initialize(shell::App& app) {
  cleanup();
  state_ = std::make_unique<State>();
  const std::wstring mutex_name = wide(identifier_ + "-sim");
  const std::wstring class_name = wide(identifier_ + "-sic");
  const std::wstring title = wide(identifier_ + "-siw");

  // A value left over from an earlier call must not read as "already exists".
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (mutex != nullptr) CloseHandle(mutex);
    send_launch_message(class_name, title);
    app.exit_process(0);
  }
  state_->mutex = mutex;

  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(WNDCLASSEXW);
  window_class.style = 0;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = class_name.c_str();
  RegisterClassExW(&window_class);  // fails harmlessly when already registered

  bool adopted = false;
  auto* context = new WindowContext{&app, handler_, &adopted};
  HWND window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                                class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                                module, context);
  if (window == nullptr) {
    if (!adopted) delete context;
    return shell::Status::success();
  }
  context->adopted = nullptr;
  SetWindowLongPtrW(window, GWL_STYLE, LONG_PTR(WS_POPUP | WS_VISIBLE));
  state_->window = window;
  return shell::Status::success();
}

void SingleInstance::cleanup() {
  if (!state_) return;
  if (state_->mutex != nullptr) {
    ReleaseMutex(state_->mutex);
    CloseHandle(state_->mutex);
  }
  if (state_->window != nullptr) DestroyWindow(state_->window);
  state_.reset();
}

}  // namespace kelbrano
