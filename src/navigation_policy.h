#pragma once
// Where the main window may go. It shows
//   - the app's own pages: the asset scheme, and the asset host over http and
//     https on the scheme's default port only (on any other port it is some
//     other local server);
//   - the site's two hosts over https, on any port;
//   - the origin of the configured site address;
//   - "about:" pages;
//   - "blob:" addresses whose address inside (itself no "blob:" address) is
//     one of those: an object a page of the window made holds that page's
//     address, so objects made by a foreign frame stay out.
// Everything else is refused; web, mail and telephone addresses among it are
// handed to the system's default handler on the way (external_handoff.h).

#include <array>
#include <string_view>

#include "external_opener.h"
#include "shell/shell.h"
#include "url/url.h"

namespace kelbrano {

// What the window shows, as one list: the engine enforces it before a
// request leaves, and the navigation hook decides by it.
shell::NavigationAllowList navigation_allow_list(const url::Url& site,
                                                 const std::array<std::string_view, 2>& site_hosts);

// The navigation hook: addresses the list admits pass; any other is handed
// off, then refused.
class NavigationPolicy {
 public:
  NavigationPolicy(shell::NavigationAllowList allowed, AddressOpener open)
      : allowed_(std::move(allowed)), open_(std::move(open)) {}
  bool operator()(const url::Url& address) const;

 private:
  shell::NavigationAllowList allowed_;
  AddressOpener open_;
};

// The new-window hook: hands the address off and always refuses the window.
class NewWindowPolicy {
 public:
  explicit NewWindowPolicy(AddressOpener open) : open_(std::move(open)) {}
  shell::NewWindowAnswer operator()(const url::Url& address) const;

 private:
  AddressOpener open_;
};

}  // namespace kelbrano
