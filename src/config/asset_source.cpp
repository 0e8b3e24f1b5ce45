#include "config/asset_source.h"

#include "brotli/brotli.h"

namespace kelbrano::config {

namespace {

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  auto bytes = brotli::decompress(asset.data);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<std::string> AssetSource::get(std::string_view key) const {
  for (const auto& asset : table_)
    if (asset.key == key) return decompress(asset);
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> AssetSource::list() const {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& asset : table_)
    if (auto content = decompress(asset)) all.emplace_back(std::string(asset.key), std::move(*content));
  return all;
}

}  // namespace kelbrano::config
