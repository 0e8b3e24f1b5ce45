// The external opener on Linux: GIO's default handler for the address's
// scheme (the desktop's browser, mail program or telephone app). No shell
// command line is ever formed from the address.
//
// GIO comes into the process with the window system, which the program
// loads only once it knows it is the first instance; it is found there when
// the first address is handed off, so that a second launch never pays for
// loading it.

#include <dlfcn.h>
#include <gio/gio.h>

#include "external_opener.h"

namespace kelbrano {

namespace {

struct Gio {
  decltype(&g_app_info_launch_default_for_uri) launch_default_for_uri = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

const Gio* gio() {
  static const Gio loaded = [] {
    Gio g;
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) return g;
    g.launch_default_for_uri = reinterpret_cast<decltype(g.launch_default_for_uri)>(
        ::dlsym(library, "g_app_info_launch_default_for_uri"));
    g.error_free = reinterpret_cast<decltype(g.error_free)>(::dlsym(library, "g_error_free"));
    return g;
  }();
  return loaded.launch_default_for_uri && loaded.error_free ? &loaded : nullptr;
}

}  // namespace

shell::Status open_with_default_handler(const std::string& address_text) {
  const Gio* g = gio();
  if (g == nullptr) return shell::Status::failure("GIO is not available");
  GError* error = nullptr;
  if (g->launch_default_for_uri(address_text.c_str(), nullptr, &error)) return shell::Status::success();
  shell::Status failed = shell::Status::failure(error ? error->message : "no handler");
  if (error) g->error_free(error);
  return failed;
}

}  // namespace kelbrano
