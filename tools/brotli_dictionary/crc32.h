#pragma once
// CRC-32 as RFC 7932 gives it (Appendix C), for checking the dictionary and
// tables against the values the RFC lists.

#include <cstddef>
#include <cstdint>

namespace brotli_tables {

inline std::uint32_t crc32(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint32_t c = (crc ^ data[i]) & 0xffu;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    crc = c ^ (crc >> 8);
  }
  return crc ^ 0xffffffffu;
}

}  // namespace brotli_tables
