#pragma once
// Where the main window may go: the app's own pages, the site, and the
// inert schemes. Everything else is refused; foreign web, mail and telephone
// addresses are handed to the system on the way.

#include <array>
#include <string_view>

#include "shell/shell.h"
#include "url/url.h"

namespace kelbrano {

// The decision alone, rules 1 to 7: true when the window may show the address.
// A "blob" address counts as the address inside it, which must be one that
// rules 1 to 6 admit: objects made by a foreign frame stay out.
bool navigation_allowed(const url::Url& address, const url::Url& site,
                        const std::array<std::string_view, 2>& site_hosts);

// The same rules 1 to 7 as a list of schemes and origins, for engines that
// enforce them before a request leaves.
shell::NavigationAllowList navigation_allow_list(const url::Url& site,
                                                 const std::array<std::string_view, 2>& site_hosts);

// The navigation hook: allowed addresses pass; any other is handed off, then refused.
class NavigationPolicy {
 public:
  NavigationPolicy(shell::App* app, url::Url site) : app_(app), site_(std::move(site)) {}
  bool operator()(const url::Url& address) const;

 private:
  shell::App* app_;
  url::Url site_;
};

// The new-window hook: hands the address off and always refuses the window.
class NewWindowPolicy {
 public:
  explicit NewWindowPolicy(shell::App* app) : app_(app) {}
  shell::NewWindowAnswer operator()(const url::Url& address) const;

 private:
  shell::App* app_;
};

}  // namespace kelbrano
