#pragma once
// The external opener: hands an address to the operating system's default
// application for its scheme (browser, mail program, telephone app).

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace kelbrano {

// Opens the address text with the system's default handler, naming no
// application. Platform code: external_opener_posix.cpp (GIO),
// external_opener_win32.cpp (ShellExecuteExW).
shell::Status open_with_default_handler(const std::string& address_text);

// The shell extension through which the hooks reach the opener.
class ExternalOpener : public shell::Extension {
 public:
  std::string_view name() const override { return "opener"; }
  virtual shell::Status open_url(const std::string& address_text) const {
    return open_with_default_handler(address_text);
  }
};

}  // namespace kelbrano
