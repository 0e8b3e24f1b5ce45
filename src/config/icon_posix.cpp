// The default window icon on Linux: the application icon embedded in the
// asset table, decoded to RGBA when the build ran.

#include "brotli/brotli.h"
#include "config/default_icon.h"

namespace kelbrano::config {

std::optional<shell::Icon> load_default_window_icon(const AssetTable& assets) {
  const size_t size = size_t(assets.icon_width) * assets.icon_height * 4;
  if (assets.icon_rgba.empty() || size == 0) return std::nullopt;
  auto rgba = brotli::decompress(assets.icon_rgba, size);
  if (!rgba || rgba->size() != size) return std::nullopt;
  return shell::Icon{assets.icon_width, assets.icon_height, std::move(*rgba)};
}

}  // namespace kelbrano::config
