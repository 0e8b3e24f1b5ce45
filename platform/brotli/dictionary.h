// The static dictionary of Brotli streams: 122,784 bytes of words, grouped by
// length, referred to by distances beyond the sliding window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brotli::detail {

inline constexpr std::size_t kDictionarySize = 122784;
inline constexpr unsigned kMinWordLength = 4;
inline constexpr unsigned kMaxWordLength = 24;

// log2 of the number of words of each length (0 for lengths without words).
inline constexpr std::array<std::uint8_t, kMaxWordLength + 1> kWordCountBits = {
    0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10, 9, 9, 8, 7, 7, 8, 7, 7, 6, 6, 5, 5};

// Byte offset of the first word of each length.
inline constexpr std::array<std::uint32_t, kMaxWordLength + 1> kWordOffsets = [] {
  std::array<std::uint32_t, kMaxWordLength + 1> offsets{};
  std::uint32_t at = 0;
  for (unsigned length = 0; length <= kMaxWordLength; ++length) {
    offsets[length] = at;
    if (length >= kMinWordLength) at += length << kWordCountBits[length];
  }
  return offsets;
}();

static_assert(kWordOffsets[kMaxWordLength] + (kMaxWordLength << kWordCountBits[kMaxWordLength]) ==
              kDictionarySize);

// The words; defined in a source file generated at build time.
extern const unsigned char kDictionary[kDictionarySize];

}  // namespace brotli::detail
