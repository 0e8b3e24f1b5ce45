// The external opener on Linux: GIO's default handler for the address's
// scheme (the desktop's browser, mail program or telephone app). No shell
// command line is ever formed from the address.

#include <gio/gio.h>

#include "external_opener.h"

namespace kelbrano {

shell::Status open_with_default_handler(const std::string& address_text) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address_text.c_str(), nullptr, &error))
    return shell::Status::success();
  shell::Status failed = shell::Status::failure(error ? error->message : "no handler");
  if (error) g_error_free(error);
  return failed;
}

}  // namespace kelbrano
