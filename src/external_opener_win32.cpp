// The external opener on Windows: the Win32 backend's ShellExecuteExW call,
// with no verb, so that the handler registered for the address's scheme
// opens it.

#include "external_opener.h"
#include "shell/win32/open_address.h"
#include "text/utf8.h"

namespace kelbrano {

shell::Status open_with_default_handler(const std::string& address_text) {
  return shell::win32::open_address(text::wide_from_utf8(address_text));
}

}  // namespace kelbrano
