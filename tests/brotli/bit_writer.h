// Hand-made Brotli streams for tests: bit fields written least significant
// bit first, as the format packs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace brotli_test {

using Bytes = std::vector<unsigned char>;

// Writes bit fields least significant bit first, as Brotli packs them.
class BitWriter {
 public:
  BitWriter& bits(unsigned count, std::uint64_t value) {
    for (unsigned i = 0; i < count; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<unsigned char>(bytes_.back() | (((value >> i) & 1u) << (used_ % 8)));
      ++used_;
    }
    return *this;
  }
  // A prefix code word, most significant bit first.
  BitWriter& code(unsigned length, unsigned value) {
    for (unsigned i = length; i-- > 0;) bits(1, (value >> i) & 1u);
    return *this;
  }
  BitWriter& align() {
    while (used_ % 8 != 0) bits(1, 0);
    return *this;
  }
  BitWriter& raw(std::span<const unsigned char> data) {
    align();
    for (unsigned char byte : data) bits(8, byte);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

// Stream pieces, each as RFC 7932 lays it out.

inline void window_bits(BitWriter& out, unsigned bits) {
  if (bits == 16) {
    out.bits(1, 0);
  } else if (bits == 17) {
    out.bits(7, 1);
  } else if (bits > 17) {
    out.bits(1, 1).bits(3, bits - 17);
  } else {
    out.bits(1, 1).bits(3, 0).bits(3, bits - 8);
  }
}

// ISLAST, ISLASTEMPTY = 0, MNIBBLES and MLEN - 1.
inline void meta_block_header(BitWriter& out, bool last, std::size_t length) {
  out.bits(1, last ? 1 : 0);
  if (last) out.bits(1, 0);
  const unsigned nibbles = length - 1 < (1u << 16) ? 4 : length - 1 < (1u << 20) ? 5 : 6;
  out.bits(2, nibbles - 4).bits(4 * nibbles, length - 1);
}

inline void uncompressed_block(BitWriter& out, std::span<const unsigned char> data) {
  meta_block_header(out, false, data.size());
  out.bits(1, 1).raw(data);
}

inline void metadata_block(BitWriter& out, std::span<const unsigned char> data) {
  out.bits(1, 0).bits(2, 3).bits(1, 0);
  if (data.empty()) {
    out.bits(2, 0);
  } else {
    const unsigned bytes = data.size() - 1 < 256 ? 1 : 2;
    out.bits(2, bytes).bits(8 * bytes, data.size() - 1);
  }
  out.raw(data);
}

// A simple prefix code (NSYM = symbols.size(), tree-select 0 for four). The
// first symbol gets the shortest code word.
inline void simple_code(BitWriter& out, unsigned alphabet_bits, std::initializer_list<unsigned> symbols) {
  out.bits(2, 1).bits(2, symbols.size() - 1);
  for (unsigned symbol : symbols) out.bits(alphabet_bits, symbol);
  if (symbols.size() == 4) out.bits(1, 0);
}

struct DistanceCode {
  unsigned symbol;
  unsigned extra_bits;
  std::uint32_t extra;
};

// With NPOSTFIX = 0 and NDIRECT = 0.
inline DistanceCode distance_code(std::uint32_t distance) {
  for (unsigned symbol = 16; symbol < 64; ++symbol) {
    const unsigned extra_bits = 1 + ((symbol - 16) >> 1);
    const std::uint32_t offset = ((2u + ((symbol - 16) & 1u)) << extra_bits) - 4;
    if (distance > offset && distance <= offset + (1u << extra_bits)) {
      return {symbol, extra_bits, distance - offset - 1};
    }
  }
  return {0, 0, 0};
}

// A compressed meta-block of MLEN `length` holding one command: no literals,
// then `copy_length` bytes from `distance` back (or a dictionary word). Its
// prefix codes each have a single symbol, so only extra bits are coded.
inline void copy_block(BitWriter& out, bool last, std::size_t length, unsigned copy_length,
                       std::uint32_t distance) {
  static constexpr unsigned kBase[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 18, 22, 30};
  static constexpr unsigned kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
  unsigned copy = 0;
  while (copy + 1 < std::size(kBase) && kBase[copy + 1] <= copy_length) ++copy;
  const DistanceCode code = distance_code(distance);

  meta_block_header(out, last, length);
  if (!last) out.bits(1, 0);
  out.bits(3, 0);                  // one block type in each category
  out.bits(2, 0).bits(4, 0);       // NPOSTFIX, NDIRECT
  out.bits(2, 0);                  // context mode
  out.bits(1, 0).bits(1, 0);       // one literal and one distance prefix code
  out.bits(2, 1).bits(2, 0).bits(8, 0);  // literal code: symbol 0
  out.bits(2, 1).bits(2, 0).bits(10, copy < 8 ? 128 + copy : 192 + copy - 8);
  out.bits(2, 1).bits(2, 0).bits(6, code.symbol);
  out.bits(kExtra[copy], copy_length - kBase[copy]);
  out.bits(code.extra_bits, code.extra);
  if (last) out.align();
}

}  // namespace brotli_test
