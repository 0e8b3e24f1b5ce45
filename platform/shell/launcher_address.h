#pragma once
// The launcher page's address when the window brings it back in place of a
// page: after a load that failed for the network, or the loss of the page's
// process. The fragment tells the launcher where to go once the site answers
// ("return", an address the window shows; the launcher checks it again) and,
// with "held", to wait for the user rather than probe by itself.

#include <string>
#include <string_view>

namespace shell {

struct LauncherReturn {
  std::string return_to;  // empty: the site's desktop entry point, as at start-up
  bool held = false;
};

// "<app origin>/<app path>#return=<address, percent-encoded>[&held]".
std::string launcher_address(std::string_view app_origin, std::string_view app_path,
                             const LauncherReturn& what);

}  // namespace shell
