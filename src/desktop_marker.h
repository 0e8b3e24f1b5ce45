#pragma once
// The desktop marker: a frozen `window.__KELBRANO_DESKTOP__` object that every
// top-level page of the main window receives before its own scripts run.

#include <string>
#include <string_view>

namespace kelbrano {

// {"siteUrl":"…","version":"…"}: compact, members sorted by name.
std::string marker_json(std::string_view site_url, std::string_view version);

// The one-line script that defines the marker unless the page already has it.
std::string marker_script(std::string_view marker_json);

}  // namespace kelbrano
