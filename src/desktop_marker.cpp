#include "desktop_marker.h"

#include <nlohmann/json.hpp>

namespace kelbrano {

std::string marker_json(std::string_view site_url, std::string_view version) {
  // nlohmann::json keeps object members sorted by name.
  nlohmann::json marker = {{"siteUrl", site_url}, {"version", version}};
  return marker.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string marker_script(std::string_view json) {
  std::string script =
      "if (!('__KELBRANO_DESKTOP__' in window)) { Object.defineProperty(window, "
      "'__KELBRANO_DESKTOP__', { value: Object.freeze(";
  script.append(json);
  script += ") }); }";
  return script;
}

}  // namespace kelbrano
