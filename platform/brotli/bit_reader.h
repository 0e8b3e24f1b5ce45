// Reads a Brotli stream as a sequence of bit fields, least significant bit
// first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace brotli::detail {

static_assert(std::endian::native == std::endian::little, "the bit reader loads words little-endian");

class BitReader {
 public:
  explicit BitReader(std::span<const unsigned char> input)
      : begin_(input.data()), next_(input.data()), end_(input.data() + input.size()) {}

  // Makes at least 56 bits available. Past the end of the input it supplies
  // zero bits and counts them; overrun() tells whether any were consumed.
  void refill() {
    if (available_ >= 56) return;
    if (end_ - next_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      buffer_ |= word << available_;
      next_ += (63 - available_) >> 3;
      available_ |= 56;
      return;
    }
    while (available_ < 56) {
      std::uint64_t byte = 0;
      if (next_ < end_) {
        byte = *next_++;
      } else {
        padding_ += 8;
      }
      buffer_ |= byte << available_;
      available_ += 8;
    }
  }

  // The next `count` bits (count <= 32, and no more than are available).
  std::uint32_t peek(unsigned count) const {
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }
  void drop(unsigned count) {
    buffer_ >>= count;
    available_ -= count;
  }
  // Reads `count` bits, count <= 32, after a refill() that covers them.
  std::uint32_t take(unsigned count) {
    const std::uint32_t value = peek(count);
    drop(count);
    return value;
  }
  // Reads `count` bits, count <= 32, refilling as needed.
  std::uint32_t read(unsigned count) {
    refill();
    return take(count);
  }

  // True once the reader has consumed bits beyond the end of the input.
  bool overrun() const { return padding_ > available_; }

  // Skips to the next byte boundary; false if the skipped bits are not zero.
  bool align_zero() { return take(available_ & 7u) == 0; }

  // Moves the byte-aligned reader past `size` raw bytes, handing them out;
  // nullptr if the input ends first.
  const unsigned char* raw_bytes(std::size_t size) {
    const std::size_t buffered = available_ / 8;
    const std::size_t consumed = static_cast<std::size_t>(next_ - begin_) + padding_ / 8 - buffered;
    const std::size_t total = static_cast<std::size_t>(end_ - begin_);
    buffer_ = 0;
    available_ = 0;
    padding_ = 0;
    if (consumed > total || total - consumed < size) {
      next_ = end_;
      padding_ = 64;  // reports the overrun
      return nullptr;
    }
    next_ = begin_ + consumed + size;
    return begin_ + consumed;
  }

  // Byte position of the reader in the input after align_zero(); may exceed
  // the input size after an overrun.
  std::size_t byte_position() const {
    return static_cast<std::size_t>(next_ - begin_) + padding_ / 8 - available_ / 8;
  }

 private:
  const unsigned char* begin_;
  const unsigned char* next_;
  const unsigned char* end_;
  std::uint64_t buffer_ = 0;
  unsigned available_ = 0;
  std::size_t padding_ = 0;
};

}  // namespace brotli::detail
