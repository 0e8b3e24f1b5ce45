// The 121 word transforms of the static dictionary (RFC 7932, Appendix B).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brotli::detail {

// Elementary transform codes: 0 identity, 1 ferment first, 2 ferment all,
// 3..11 omit the first 1..9 bytes, 12..20 omit the last 1..9 bytes.
inline constexpr std::uint8_t kIdentity = 0;
inline constexpr std::uint8_t kFermentFirst = 1;
inline constexpr std::uint8_t kFermentAll = 2;
constexpr std::uint8_t omit_first(unsigned count) { return static_cast<std::uint8_t>(2 + count); }
constexpr std::uint8_t omit_last(unsigned count) { return static_cast<std::uint8_t>(11 + count); }

struct Transform {
  std::string_view prefix;
  std::uint8_t type;
  std::string_view suffix;
};

inline constexpr unsigned kTransformCount = 121;
// The longest transformed word: a 24-byte word and 13 bytes added.
inline constexpr unsigned kMaxTransformedLength = 37;

extern const std::array<Transform, kTransformCount> kTransforms;

// Writes transform `id` of the word to `out` (room for kMaxTransformedLength
// bytes) and returns the number of bytes written.
unsigned apply_transform(unsigned char* out, const unsigned char* word, unsigned length,
                         unsigned id);

}  // namespace brotli::detail
