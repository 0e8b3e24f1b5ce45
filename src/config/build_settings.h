#pragma once
// Settings fixed when the program is built (CMake options KELBRANO_URL,
// KELBRANO_SITE_HOSTS, KELBRANO_IDENTIFIER). Each build of the program
// compiles its own generated definitions of these.

#include <array>
#include <string_view>

namespace kelbrano::build {

// The site address exactly as configured; parsed at start-up.
extern const std::string_view site_url;
// The site's www host, then its apex host.
extern const std::array<std::string_view, 2> site_hosts;
// "com.kelbrano.desktop" in the release build.
extern const std::string_view identifier;

}  // namespace kelbrano::build
