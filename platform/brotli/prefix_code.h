// Canonical prefix codes of Brotli streams: reading their compact form from
// the stream and decoding symbols through lookup tables.
#pragma once

#include <cstdint>
#include <vector>

#include "brotli/bit_reader.h"

namespace brotli::detail {

// One slot of a decoding table. In a root table, bits > kRootBits marks a
// link: value is the offset of a second-level table (from the root table's
// start) that is indexed by the next bits - kRootBits bits.
struct CodeEntry {
  std::uint16_t value;
  std::uint8_t bits;
};

inline constexpr unsigned kRootBits = 8;
inline constexpr unsigned kMaxCodeLength = 15;
inline constexpr unsigned kMaxAlphabetSize = 704;

// Decoding tables of one meta-block, appended one after another.
using CodeTables = std::vector<CodeEntry>;

// Appends the table of a complete canonical code given by its code lengths
// (0 = symbol unused) and returns its offset. The lengths must describe a
// complete code of at least two symbols.
std::uint32_t build_code_table(CodeTables& tables, const std::uint8_t* lengths, unsigned size);

// Appends the table of a code with a single symbol, which takes no bits.
std::uint32_t build_single_symbol_table(CodeTables& tables, unsigned symbol);

// Reads a prefix code over an alphabet of `alphabet_size` symbols in its
// simple or complex form and appends its table. False if malformed.
bool read_prefix_code(BitReader& reader, unsigned alphabet_size, CodeTables& tables,
                      std::uint32_t& offset);

// Decodes one symbol; the reader must hold at least 15 bits.
inline unsigned decode_symbol(const CodeEntry* table, BitReader& reader) {
  CodeEntry entry = table[reader.peek(kRootBits)];
  if (entry.bits > kRootBits) {
    reader.drop(kRootBits);
    entry = table[entry.value + reader.peek(entry.bits - kRootBits)];
  }
  reader.drop(entry.bits);
  return entry.value;
}

}  // namespace brotli::detail
