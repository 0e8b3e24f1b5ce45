#include "navigation_policy.h"

#include <algorithm>

#include "config/build_settings.h"
#include "external_handoff.h"

namespace kelbrano {

bool navigation_allowed(const url::Url& address, const url::Url& site,
                        const std::array<std::string_view, 2>& site_hosts) {
  const std::string_view scheme = address.scheme();
  const std::optional<std::string_view> host = address.host();
  const bool on_asset_host = host && *host == shell::app_asset_host;
  if (scheme == "http" && on_asset_host) return true;             // 1
  if (scheme == shell::app_asset_scheme) return true;             // 2
  if (scheme == "https" && on_asset_host) return true;            // 3
  if (scheme == "https" && host &&                                 // 4
      std::find(site_hosts.begin(), site_hosts.end(), *host) != site_hosts.end())
    return true;
  if (address.origin() == site.origin()) return true;              // 5
  return std::find(inert_schemes.begin(), inert_schemes.end(), scheme) != inert_schemes.end();  // 6, 7
}

bool NavigationPolicy::operator()(const url::Url& address) const {
  if (navigation_allowed(address, site_, build::site_hosts)) return true;
  hand_off(app_, address);  // 8
  return false;
}

shell::NewWindowAnswer NewWindowPolicy::operator()(const url::Url& address,
                                                   const shell::WindowFeatures&) const {
  hand_off(app_, address);
  return shell::NewWindowAnswer::refuse;
}

}  // namespace kelbrano
