#pragma once
// The asset table: every file of the launcher folder as one Brotli stream,
// and the application icon image the Linux build uses as its default window
// icon. kelbrano-asset-compiler generates one for each build of the program.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelbrano::config {

struct EmbeddedAsset {
  std::string_view key;                // "/index.html"
  std::span<const unsigned char> data;  // one Brotli stream
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;
  // The application icon, decoded at build time: RGBA rows, top to bottom,
  // as one Brotli stream; an empty stream when the build had none.
  uint32_t icon_width = 0;
  uint32_t icon_height = 0;
  std::span<const unsigned char> icon_rgba;
};

}  // namespace kelbrano::config
