#pragma once
// The read-only source of the embedded assets. Keeps no cache: every read
// decompresses the stored stream into a new buffer.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_table.h"

namespace kelbrano::config {

class AssetSource {
 public:
  explicit AssetSource(const AssetTable& table) : table_(table.entries) {}

  // The decompressed content of the entry with exactly this key; nothing when
  // there is none or its stream does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> list() const;
  // Content-security-policy hashes of an HTML asset: none, no policy is set.
  std::vector<std::string> hashes(std::string_view key) const {
    (void)key;
    return {};
  }

 private:
  std::span<const EmbeddedAsset> table_;
};

}  // namespace kelbrano::config
