#pragma once
// The external opener: hands an address to the operating system's default
// application for its scheme (browser, mail program, telephone app).

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "url/url.h"

namespace kelbrano {

// Opens the address text with the system's default handler, naming no
// application. Platform code: external_opener_posix.cpp (GIO),
// external_opener_win32.cpp (ShellExecuteExW).
shell::Status open_with_default_handler(const std::string& address_text);

// What the window's hooks hold of the opener: opens an address and reports
// nothing. Empty: there is no opener.
using AddressOpener = std::function<void(const url::Url&)>;

// The opener, registered with the shell as one of its extensions.
class ExternalOpener : public shell::Extension {
 public:
  std::string_view name() const override { return "opener"; }
  shell::Status open_url(const std::string& address_text) const {
    return open_with_default_handler(address_text);
  }
  // This opener as the hooks hold it: the address as the parser serialised
  // it, the outcome dropped. It refers to this extension, which the shell
  // keeps for as long as it runs.
  AddressOpener address_opener() const {
    return [this](const url::Url& address) { (void)open_url(address.href()); };
  }
};

}  // namespace kelbrano
