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

shell::NavigationAllowList navigation_allow_list(const url::Url& site,
                                                 const std::array<std::string_view, 2>& site_hosts) {
  shell::NavigationAllowList list;
  const std::string asset_host(shell::app_asset_host);
  list.origins.push_back({"http", asset_host, std::nullopt});                     // 1
  list.schemes.emplace_back(shell::app_asset_scheme);                             // 2
  list.origins.push_back({"https", asset_host, std::nullopt});                    // 3
  for (std::string_view host : site_hosts)                                         // 4
    list.origins.push_back({"https", std::string(host), std::nullopt});
  if (const url::Origin origin = site.origin(); !origin.opaque)                   // 5
    list.origins.push_back({origin.scheme, origin.host, origin.port});
  for (std::string_view scheme : inert_schemes) list.schemes.emplace_back(scheme);  // 6, 7
  return list;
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
