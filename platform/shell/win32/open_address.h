#pragma once
// Opening an address with the handler Windows has registered for its scheme
// (browser, mail program, telephone app): the one ShellExecuteExW call of
// the program, used by the external opener and by the missing-runtime
// dialog's link. No Windows header: the program's opener includes it.

#include <string>

#include "shell/result.h"

namespace shell::win32 {

// One ShellExecuteExW call with no verb and no flags, in a normal window, so
// that the scheme's handler opens the address and the system's own prompts
// (for instance when nothing handles it) stay on. The failure names the
// Win32 error.
Status open_address(const std::wstring& address);

}  // namespace shell::win32
