#include "navigation_policy.h"

#include "external_handoff.h"

namespace kelbrano {

shell::NavigationAllowList navigation_allow_list(const url::Url& site,
                                                 const std::array<std::string_view, 2>& site_hosts) {
  shell::NavigationAllowList list;
  // The app's own pages.
  const std::string asset_host(shell::app_asset_host);
  list.schemes.emplace_back(shell::app_asset_scheme);
  list.origins.push_back({"http", asset_host, 80});
  list.origins.push_back({"https", asset_host, 443});
  // The site's hosts.
  for (std::string_view host : site_hosts) list.origins.push_back({"https", std::string(host), std::nullopt});
  // The site address's origin; an opaque one admits nothing.
  if (const url::Origin origin = site.origin(); !origin.opaque)
    list.origins.push_back({origin.scheme, origin.host, origin.port});
  list.schemes.emplace_back("about");
  // Objects the pages above made.
  list.wrapping_schemes.emplace_back("blob");
  return list;
}

bool NavigationPolicy::operator()(const url::Url& address) const {
  if (allowed_.admits(address)) return true;
  hand_off(open_, address);
  return false;
}

shell::NewWindowAnswer NewWindowPolicy::operator()(const url::Url& address) const {
  hand_off(open_, address);
  return shell::NewWindowAnswer::refuse;
}

}  // namespace kelbrano
