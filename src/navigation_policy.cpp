#include "navigation_policy.h"

#include <algorithm>
#include <optional>

#include "config/build_settings.h"
#include "external_handoff.h"

namespace kelbrano {

namespace {

// Rules 1 to 6: the address itself may be shown.
bool shown_as_is(const url::Url& address, const url::Url& site,
                 const std::array<std::string_view, 2>& site_hosts) {
  const std::string_view scheme = address.scheme();
  const std::optional<std::string_view> host = address.host();
  // The asset host counts on the scheme's default port only (the parser
  // leaves that out): on another port it is some other local server.
  const bool on_asset_host = host && *host == shell::app_asset_host && !address.port();
  if (scheme == "http" && on_asset_host) return true;             // 1
  if (scheme == shell::app_asset_scheme) return true;             // 2
  if (scheme == "https" && on_asset_host) return true;            // 3
  if (scheme == "https" && host &&                                 // 4
      std::find(site_hosts.begin(), site_hosts.end(), *host) != site_hosts.end())
    return true;
  if (address.origin() == site.origin()) return true;              // 5
  return scheme == "about";                                        // 6
}

// The address inside a "blob" address (itself no "blob" address), if any.
std::optional<url::Url> address_inside_blob(const url::Url& address) {
  if (address.scheme() != "blob") return std::nullopt;
  url::ParseResult inner = url::parse(address.path());
  if (!inner || inner.url->scheme() == "blob") return std::nullopt;
  return std::move(*inner.url);
}

}  // namespace

bool navigation_allowed(const url::Url& address, const url::Url& site,
                        const std::array<std::string_view, 2>& site_hosts) {
  if (shown_as_is(address, site, site_hosts)) return true;
  // 7: an object a page of the window made holds that page's address.
  const std::optional<url::Url> inner = address_inside_blob(address);
  return inner && shown_as_is(*inner, site, site_hosts);
}

shell::NavigationAllowList navigation_allow_list(const url::Url& site,
                                                 const std::array<std::string_view, 2>& site_hosts) {
  shell::NavigationAllowList list;
  const std::string asset_host(shell::app_asset_host);
  list.origins.push_back({"http", asset_host, 80});                               // 1
  list.schemes.emplace_back(shell::app_asset_scheme);                             // 2
  list.origins.push_back({"https", asset_host, 443});                             // 3
  for (std::string_view host : site_hosts)                                         // 4
    list.origins.push_back({"https", std::string(host), std::nullopt});
  if (const url::Origin origin = site.origin(); !origin.opaque)                   // 5
    list.origins.push_back({origin.scheme, origin.host, origin.port});
  list.schemes.emplace_back("about");                                              // 6
  list.wrapping_schemes.emplace_back("blob");                                      // 7
  return list;
}

bool NavigationPolicy::operator()(const url::Url& address) const {
  if (navigation_allowed(address, site_, build::site_hosts)) return true;
  hand_off(app_, address);  // 8
  return false;
}

shell::NewWindowAnswer NewWindowPolicy::operator()(const url::Url& address) const {
  hand_off(app_, address);
  return shell::NewWindowAnswer::refuse;
}

}  // namespace kelbrano
