#pragma once
// The two entry points of the WebView2 loader that the web view layer uses,
// and how long the layer waits for the engine behind them. They come from
// WebView2Loader.dll in the program's own folder, loaded on first use. This
// is the layer's one seam: a test build puts a stand-in engine behind it
// with replace_webview2_loader.

#include "shell/win32/win32_backend.h"

#include <WebView2.h>

#include <chrono>

namespace shell::win32 {

struct WebView2Loader {
  HRESULT(STDAPICALLTYPE* create_environment)
  (PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) = nullptr;
  HRESULT(STDAPICALLTYPE* browser_version)(PCWSTR browser_folder, LPWSTR* version) = nullptr;
  // How long each wait for the engine (its environment, a controller, the
  // confirmation of the initialisation scripts) may take; past it, creating
  // the web view fails.
  std::chrono::seconds wait_limit{30};
};

// The loader in use; a failure when WebView2Loader.dll cannot be loaded.
Result<WebView2Loader> webview2_loader();
// Uses `loader` instead of WebView2Loader.dll from now on.
void replace_webview2_loader(const WebView2Loader& loader);

// Text of a failed HRESULT: "<what> (HRESULT 0x80004005)".
std::string hresult_text(std::string_view what, HRESULT hr);

}  // namespace shell::win32
