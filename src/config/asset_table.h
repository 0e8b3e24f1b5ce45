#pragma once
// The asset table generated at build time from launcher/ (and the icon
// image the Linux build uses as its default window icon).

#include <cstddef>
#include <span>
#include <string_view>

namespace kelbrano::config {

struct EmbeddedAsset {
  std::string_view key;                // "/index.html"
  std::span<const unsigned char> data;  // one Brotli stream
};

namespace generated {
extern const std::span<const EmbeddedAsset> assets;
// PNG bytes of the application icon; empty when the build had none.
extern const std::span<const unsigned char> icon_png;
}  // namespace generated

}  // namespace kelbrano::config
