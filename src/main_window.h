#pragma once
// The setup step: the main window, its one web view at the launcher page,
// the desktop marker and the two hooks that keep the window on the site.

#include <array>
#include <string_view>

#include "external_opener.h"
#include "shell/shell.h"
#include "url/url.h"

namespace kelbrano {

inline constexpr std::string_view main_window_label = "main";

// The window's settings without the hooks (they need the running app).
shell::WindowOptions main_window_options(const url::Url& site);

// Creates the main window for the site and its www and apex hosts, whose
// hooks hand what it does not show to open_address (empty: nothing is
// opened); the error of window creation otherwise.
shell::Status setup_main_window(shell::App& app, url::Url site, std::array<std::string_view, 2> site_hosts,
                                AddressOpener open_address);

}  // namespace kelbrano
