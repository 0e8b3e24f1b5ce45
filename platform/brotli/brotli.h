// A Brotli decoder (RFC 7932).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace brotli {

// Decodes one complete Brotli stream (RFC 7932). nullopt on any malformed,
// truncated or over-long input, or when the output would exceed max_output.
std::optional<std::vector<unsigned char>> decompress(std::span<const unsigned char> stream,
                                                     std::size_t max_output = 64u << 20);

}  // namespace brotli
