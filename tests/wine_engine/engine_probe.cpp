// A WebView2 host of the smallest kind, for the engine stand-in's own test:
// loads WebView2Loader.dll from its folder, makes one web view in a window,
// navigates to each address given on the command line in turn (the next
// once the last has completed), and writes one line to standard output for
// every event it gets:
//   ready
//   starting <redirected 0|1> <user 0|1> <uri>     (cancelled when the uri
//                                                   contains "cancel-me")
//   completed <success 0|1> <web error status>
//   process_failed <kind>
//   browser_exited
// It ends when its window is closed or the engine's browser process exits.

#include <windows.h>

#include <WebView2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/win32/com.h"
#include "shell/win32/webview2_handlers.h"

namespace {

using shell::win32::ComRef;
using shell::win32::Handler;
using shell::win32::make_com;

using shell::win32::BrowserProcessExited;
using shell::win32::ControllerCompleted;
using shell::win32::EnvironmentCompleted;
using shell::win32::NavigationCompleted;
using shell::win32::NavigationStarting;
using shell::win32::ProcessFailed;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

ComRef<ICoreWebView2Environment> g_environment;
ComRef<ICoreWebView2Controller> g_controller;
ComRef<ICoreWebView2> g_webview;
std::vector<std::wstring> g_addresses;
size_t g_next = 0;

void navigate_next() {
  if (g_next < g_addresses.size()) g_webview->Navigate(g_addresses[g_next++].c_str());
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) g_addresses.push_back(argv[i]);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"EngineProbe";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"EngineProbe", L"Engine probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800,
                                600, nullptr, nullptr, window_class.hInstance, nullptr);

  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dll(path);
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryW(dll.c_str());
  auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    say("no loader");
    return 1;
  }

  HRESULT hr = create(nullptr, nullptr, nullptr,
                      make_com<EnvironmentCompleted>([window](HRESULT, ICoreWebView2Environment* environment) {
                        g_environment = ComRef<ICoreWebView2Environment>(environment);
                        if (auto environment5 =
                                g_environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
                          EventRegistrationToken token;
                          environment5->add_BrowserProcessExited(
                              make_com<BrowserProcessExited>([](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                                say("browser_exited");
                                PostQuitMessage(0);
                                return S_OK;
                              }).get(),
                              &token);
                        }
                        return g_environment->CreateCoreWebView2Controller(
                            window, make_com<ControllerCompleted>([](HRESULT, ICoreWebView2Controller* controller) {
                                      g_controller = ComRef<ICoreWebView2Controller>(controller);
                                      g_controller->get_CoreWebView2(g_webview.put());
                                      EventRegistrationToken token;
                                      g_webview->add_NavigationStarting(
                                          make_com<NavigationStarting>([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                            LPWSTR uri = nullptr;
                                            BOOL redirected = FALSE, user = FALSE;
                                            args->get_Uri(&uri);
                                            args->get_IsRedirected(&redirected);
                                            args->get_IsUserInitiated(&user);
                                            const std::string address = narrow(uri);
                                            CoTaskMemFree(uri);
                                            say("starting " + std::to_string(redirected) + " " + std::to_string(user) +
                                                " " + address);
                                            if (address.find("cancel-me") != std::string::npos) args->put_Cancel(TRUE);
                                            return S_OK;
                                          }).get(),
                                          &token);
                                      g_webview->add_NavigationCompleted(
                                          make_com<NavigationCompleted>([](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                            BOOL success = FALSE;
                                            COREWEBVIEW2_WEB_ERROR_STATUS status{};
                                            args->get_IsSuccess(&success);
                                            args->get_WebErrorStatus(&status);
                                            say("completed " + std::to_string(success) + " " + std::to_string(int(status)));
                                            navigate_next();
                                            return S_OK;
                                          }).get(),
                                          &token);
                                      g_webview->add_ProcessFailed(
                                          make_com<ProcessFailed>([](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                            args->get_ProcessFailedKind(&kind);
                                            say("process_failed " + std::to_string(int(kind)));
                                            return S_OK;
                                          }).get(),
                                          &token);
                                      say("ready");
                                      navigate_next();
                                      return S_OK;
                                    }).get());
                      }).get());
  if (FAILED(hr)) {
    say("no environment");
    return 1;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
