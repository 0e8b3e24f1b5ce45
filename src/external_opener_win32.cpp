// The external opener on Windows: one ShellExecuteExW call, no verb, so that
// the handler registered for the address's scheme opens it.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "external_opener.h"

namespace kelbrano {

namespace {

std::wstring widen_utf8(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

shell::Status open_with_default_handler(const std::string& address_text) {
  const std::wstring file = widen_utf8(address_text);
  SHELLEXECUTEINFOW info{};
#ifdef _WIN64
  static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the 64-bit execute-information structure");
#endif
  info.cbSize = sizeof(info);
  info.fMask = 0;  // no flags: the system's own prompts stay on
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info) == TRUE) return shell::Status::success();
  const DWORD error = GetLastError();
  return shell::Status::failure("ShellExecuteExW failed (error " + std::to_string(error) + ")");
}

}  // namespace kelbrano
