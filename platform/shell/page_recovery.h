#pragma once
// What a window loads when its page fails, for every backend: after the loss
// of the page's process, the page the user was on again (the rule of
// page_losses.h holds it at the launcher's message when it keeps failing);
// after a main-frame load that failed for the network, the launcher page in
// its place, which shows its "no connection" card and returns to that page
// once the site answers.
//
// The launcher learns where to return from its address's fragment
// ("return", an address the window shows; the launcher checks it again) and,
// with "held", waits for the user rather than probe by itself.

#include <optional>
#include <string>
#include <string_view>

#include "shell/navigation_allow_list.h"
#include "shell/page_losses.h"

namespace shell {

struct LauncherReturn {
  std::string return_to;  // empty: the site's desktop entry point, as at start-up
  bool held = false;
};

// "<app origin>/<app path>#return=<address, percent-encoded>[&held]".
std::string launcher_address(std::string_view app_origin, std::string_view app_path,
                             const LauncherReturn& what);

class PageRecovery {
 public:
  using Clock = PageLosses::Clock;

  // app_origin: the app asset origin in the form the window loads it.
  PageRecovery(std::string app_origin, std::string app_path, std::optional<NavigationAllowList> shown);

  // The page the window shows now, or is going to: told as it changes.
  void showing(std::string_view address) { address_ = address; }
  // A page has been shown (its load committed).
  void shown(std::string_view address);

  // The page's process is gone: the address to load in a new one.
  std::string lost(Clock::time_point now);
  // The page to load again in a new process without a loss counted (the
  // user's own reload, a second launch).
  std::string again() const;
  // A main-frame load of `address` failed for the network: the launcher's
  // address to load in its place, or nullopt when the address is no page
  // of the site (the app's own pages do not fail so).
  std::optional<std::string> network_failed(std::string_view address, Clock::time_point now);

 private:
  bool site_page(std::string_view address) const;
  bool launcher(std::string_view address) const;

  std::string app_origin_, app_path_;
  std::optional<NavigationAllowList> shown_list_;
  std::string address_;    // the page the user was on, or is going to
  std::string committed_;  // the page shown last
  PageLosses losses_;
  // Loads that failed for the network right after the launcher returned to
  // them: a page that fails so while the site answers the launcher's probe
  // would otherwise go round for ever.
  PageLosses failed_returns_;
};

}  // namespace shell
