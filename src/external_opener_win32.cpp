// The external opener on Windows: one ShellExecuteExW call, no verb, so that
// the handler registered for the address's scheme opens it.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "external_opener.h"
#include "text/utf8.h"

namespace kelbrano {

shell::Status open_with_default_handler(const std::string& address_text) {
  const std::wstring file = text::wide_from_utf8(address_text);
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
