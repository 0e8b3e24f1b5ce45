#pragma once
// The arguments of ProcessFailed as both test engines raise it: the kind
// of process that failed, nothing else. After webview2_stubs.h, the
// including engine's own stubs.

#include <WebView2.h>

#include "shell/win32/com.h"
#include "webview2_stubs.h"

namespace standin {

class ProcessFailedArgs final
    : public shell::win32::ComObject<ICoreWebView2ProcessFailedEventArgsStub, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace standin
