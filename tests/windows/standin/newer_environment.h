#pragma once
// The environment interfaces from ICoreWebView2Environment2 up to
// ICoreWebView2Environment10, which the test engines' environments answer
// to (controller options, private profiles, BrowserProcessExited among them).

#include <WebView2.h>

namespace standin {

inline bool is_newer_environment(REFIID riid) {
  for (const IID* iid : {&IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                         &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5,
                         &IID_ICoreWebView2Environment6, &IID_ICoreWebView2Environment7,
                         &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9,
                         &IID_ICoreWebView2Environment10})
    if (IsEqualIID(riid, *iid)) return true;
  return false;
}

}  // namespace standin
