#include "main_window.h"

#include "config/identity.h"
#include "desktop_marker.h"
#include "navigation_policy.h"
#include "text/trim.h"

namespace kelbrano {

shell::WindowOptions main_window_options(const url::Url& site) {
  shell::WindowOptions options;
  options.label = std::string(main_window_label);
  options.app_path = "index.html";
  options.title = std::string(config::product_name);
  options.inner_size = {1280, 800};
  options.min_inner_size = shell::LogicalSize{1024, 600};
  options.init_scripts = {
      marker_script(marker_json(text::trim_trailing_slashes(site.href()), config::version))};
  return options;
}

shell::Status setup_main_window(shell::App& app, url::Url site, std::array<std::string_view, 2> site_hosts,
                                AddressOpener open_address) {
  shell::WindowOptions options = main_window_options(site);
  // One list for the engine and the hook.
  options.navigation_allow_list = navigation_allow_list(site, site_hosts);
  options.on_navigation = NavigationPolicy(*options.navigation_allow_list, open_address);
  options.on_new_window = NewWindowPolicy(std::move(open_address));
  auto window = app.create_window(std::move(options));
  return window ? shell::Status::success() : window.status();
}

}  // namespace kelbrano
