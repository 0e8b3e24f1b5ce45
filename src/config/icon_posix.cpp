// The default window icon on Linux: the application icon embedded in the
// asset table, decoded to RGBA when the build ran.

#include "brotli/brotli.h"
#include "config/asset_table.h"
#include "config/default_icon.h"

namespace kelbrano::config {

std::optional<shell::Icon> load_default_window_icon() {
  if (generated::icon_rgba.empty()) return std::nullopt;
  const size_t size = size_t(generated::icon_width) * generated::icon_height * 4;
  auto rgba = brotli::decompress(generated::icon_rgba, size);
  if (!rgba || rgba->size() != size || size == 0) return std::nullopt;
  return shell::Icon{generated::icon_width, generated::icon_height, std::move(*rgba)};
}

}  // namespace kelbrano::config
