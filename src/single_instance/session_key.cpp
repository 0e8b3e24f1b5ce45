#include "single_instance/session_key.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kelbrano::single_instance {
namespace {

bool set(const char* value) { return value != nullptr && value[0] != '\0'; }

std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// ":0", ":0.1", "unix:0" and "host:10.0": the host (none for the local
// server) and the display number, without the screen.
std::string x11_key(std::string_view display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return "x11-" + escaped(display);
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (host == "unix") host = {};
  return "x11-" + (host.empty() ? std::string() : escaped(host) + "-") + escaped(number);
}

std::string bounded(std::string key) {
  if (key.size() <= 64) return key;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  char out[24];
  std::snprintf(out, sizeof out, "h%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// The backends GDK would try, in its order: those GDK_BACKEND names ("*"
// for any), else Wayland before X11.
std::vector<std::string_view> backends(const char* gdk_backend) {
  if (!set(gdk_backend)) return {"wayland", "x11"};
  std::vector<std::string_view> order;
  std::string_view list = gdk_backend;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    if (name == "*") {
      order.push_back("wayland");
      order.push_back("x11");
    } else {
      order.push_back(name);
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return order;
}

}  // namespace

DisplayEnvironment display_environment() {
  return {std::getenv("GDK_BACKEND"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY")};
}

std::string session_key(const DisplayEnvironment& environment) {
  for (std::string_view backend : backends(environment.gdk_backend)) {
    if (backend == "wayland" && set(environment.wayland_display))
      return bounded("wayland-" + escaped(environment.wayland_display));
    if (backend == "x11" && set(environment.display)) return bounded(x11_key(environment.display));
  }
  return "none";
}

}  // namespace kelbrano::single_instance
