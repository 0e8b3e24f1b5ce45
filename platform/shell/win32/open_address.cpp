#include "shell/win32/open_address.h"

#include "shell/win32/win32_backend.h"

#include <shellapi.h>

namespace shell::win32 {

Status open_address(const std::wstring& address) {
  SHELLEXECUTEINFOW info{};
#ifdef _WIN64
  static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the 64-bit execute-information structure");
#endif
  info.cbSize = sizeof(info);
  info.fMask = 0;  // no flags: the system's own prompts stay on
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = address.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info) == TRUE) return Status::success();
  return Status::failure(error_text("ShellExecuteExW failed", GetLastError()));
}

}  // namespace shell::win32
