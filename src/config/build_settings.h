#pragma once
// The settings of one build of the program (the CMake options KELBRANO_URL,
// KELBRANO_SITE_HOSTS and KELBRANO_IDENTIFIER, and the asset table made from
// launcher/) as one value: the program's main hands it to start-up, which
// passes each part to the code that needs it. The text is viewed, not
// owned: it must outlive the program's run, as the generated settings and
// string literals do.

#include <array>
#include <string_view>

#include "config/asset_table.h"

namespace kelbrano::config {

struct BuildSettings {
  // The site address exactly as configured; parsed at start-up.
  std::string_view site_url;
  // The site's www host, then its apex host.
  std::array<std::string_view, 2> site_hosts;
  // The application identifier ("com.kelbrano.desktop" in the release
  // build): names the per-user folders and the single-instance objects.
  std::string_view identifier;
  AssetTable assets;
};

}  // namespace kelbrano::config
