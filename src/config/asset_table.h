#pragma once
// The asset table generated at build time from launcher/ (and the icon
// image the Linux build uses as its default window icon).

#include <cstdint>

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
// The application icon, decoded at build time: RGBA rows, top to bottom,
// as one Brotli stream; an empty stream when the build had none.
extern const uint32_t icon_width;
extern const uint32_t icon_height;
extern const std::span<const unsigned char> icon_rgba;
}  // namespace generated

}  // namespace kelbrano::config
