// A build without the WebView2 SDK: native windows work, web views do not.
// The runtime check still runs, so that a system without the runtime gets
// its dialog from this build as well.

#include "shell/win32/win32_backend.h"

#if !KELBRANO_HAVE_WEBVIEW2

namespace shell::win32 {

Result<bool> webview2_runtime_available() { return webview2_runtime_registered(); }

Result<std::unique_ptr<WebView>> create_webview(Win32Backend&, Win32Window&, const std::vector<std::string>&) {
  return Result<std::unique_ptr<WebView>>::failure("this build of Kelbrano has no WebView2 support");
}

}  // namespace shell::win32

#endif
