#include "brotli/prefix_code.h"

#include <array>

namespace brotli::detail {
namespace {

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1u) << (7 - bit);
    table[byte] = static_cast<std::uint8_t>(reversed);
  }
  return table;
}();

// The low `length` bits of code (length <= 15), in reverse order.
unsigned reverse_bits(unsigned code, unsigned length) {
  const unsigned reversed = (unsigned{kReversedBytes[code & 0xffu]} << 8) | kReversedBytes[(code >> 8) & 0xffu];
  return reversed >> (16 - length);
}

// Order in which the code lengths of the code length alphabet are stored.
constexpr std::array<std::uint8_t, 18> kCodeLengthOrder = {1, 2, 3,  4,  0,  5,  17, 6,  16,
                                                           7, 8, 9, 10, 11, 12, 13, 14, 15};

// Fixed code of the code lengths of the code length alphabet, indexed by the
// next four bits: the length (0..5) and how many bits it took.
struct FixedCode {
  std::uint8_t value;
  std::uint8_t bits;
};
constexpr std::array<FixedCode, 16> kCodeLengthCodeLengths = [] {
  std::array<FixedCode, 16> table{};
  for (unsigned i = 0; i < 16; ++i) {
    if ((i & 3u) == 0) {
      table[i] = {0, 2};
    } else if ((i & 3u) == 2) {
      table[i] = {3, 2};
    } else if ((i & 3u) == 1) {
      table[i] = {4, 2};
    } else if ((i & 7u) == 3) {
      table[i] = {2, 3};
    } else if (i == 7) {
      table[i] = {1, 4};
    } else {
      table[i] = {5, 4};
    }
  }
  return table;
}();

unsigned alphabet_bits(unsigned alphabet_size) {
  unsigned bits = 0;
  while ((1u << bits) < alphabet_size) ++bits;
  return bits;
}

bool read_simple_code(BitReader& reader, unsigned alphabet_size, CodeTables& tables,
                      std::uint32_t& offset) {
  reader.refill();
  const unsigned count = reader.take(2) + 1;
  const unsigned bits = alphabet_bits(alphabet_size);
  std::array<unsigned, 4> symbols{};
  for (unsigned i = 0; i < count; ++i) {
    reader.refill();
    symbols[i] = reader.take(bits);
    if (symbols[i] >= alphabet_size) return false;
    for (unsigned j = 0; j < i; ++j) {
      if (symbols[j] == symbols[i]) return false;
    }
  }
  if (count == 1) {
    offset = build_single_symbol_table(tables, symbols[0]);
    return true;
  }
  // Code lengths in the order the symbols appear.
  static constexpr std::uint8_t kLengths[4][4] = {{0}, {1, 1}, {1, 2, 2}, {2, 2, 2, 2}};
  const std::uint8_t* order = kLengths[count - 1];
  static constexpr std::uint8_t kSkewed[4] = {1, 2, 3, 3};
  if (count == 4 && reader.read(1) == 1) order = kSkewed;
  std::array<std::uint8_t, kMaxAlphabetSize> lengths{};
  for (unsigned i = 0; i < count; ++i) lengths[symbols[i]] = order[i];
  offset = build_code_table(tables, lengths.data(), alphabet_size);
  return true;
}

bool read_complex_code(BitReader& reader, unsigned skip, unsigned alphabet_size,
                       CodeTables& tables, std::uint32_t& offset) {
  // The code of the code length alphabet (symbols 0..17).
  std::array<std::uint8_t, 18> code_length_lengths{};
  int space = 32;
  unsigned nonzero = 0;
  unsigned last_symbol = 0;
  for (unsigned i = skip; i < kCodeLengthOrder.size(); ++i) {
    reader.refill();
    const FixedCode code = kCodeLengthCodeLengths[reader.peek(4)];
    reader.drop(code.bits);
    code_length_lengths[kCodeLengthOrder[i]] = code.value;
    if (code.value != 0) {
      space -= 32 >> code.value;
      ++nonzero;
      last_symbol = kCodeLengthOrder[i];
      if (space <= 0) break;
    }
  }
  if (nonzero == 0 || (nonzero != 1 && space != 0)) return false;

  // The code length code goes at the end of the tables for the time it is
  // needed; the code that it describes takes its place afterwards.
  const std::size_t mark = tables.size();
  const std::uint32_t length_offset =
      nonzero == 1 ? build_single_symbol_table(tables, last_symbol)
                   : build_code_table(tables, code_length_lengths.data(), 18);
  const CodeEntry* length_code = tables.data() + length_offset;

  std::array<std::uint8_t, kMaxAlphabetSize> lengths{};
  unsigned symbol = 0;
  unsigned previous_length = 8;
  unsigned repeat = 0;
  unsigned repeat_length = 0;
  std::int32_t remaining = 32768;
  while (symbol < alphabet_size && remaining > 0) {
    reader.refill();
    if (reader.overrun()) return false;
    const unsigned code = decode_symbol(length_code, reader);
    if (code < 16) {
      lengths[symbol++] = static_cast<std::uint8_t>(code);
      repeat = 0;
      if (code != 0) {
        previous_length = code;
        remaining -= 32768 >> code;
      }
      continue;
    }
    const unsigned extra_bits = code == 16 ? 2 : 3;
    const unsigned length = code == 16 ? previous_length : 0;
    if (length != repeat_length) {
      repeat = 0;
      repeat_length = length;
    }
    const unsigned old_repeat = repeat;
    if (repeat > 0) repeat = (repeat - 2) << extra_bits;
    repeat += reader.take(extra_bits) + 3;
    const unsigned added = repeat - old_repeat;
    if (added > alphabet_size - symbol) return false;
    for (unsigned i = 0; i < added; ++i) lengths[symbol++] = static_cast<std::uint8_t>(length);
    if (length != 0) remaining -= static_cast<std::int32_t>(added * (32768u >> length));
  }
  tables.resize(mark);
  if (remaining != 0) return false;
  offset = build_code_table(tables, lengths.data(), symbol);  // lengths beyond are 0
  return true;
}

}  // namespace

std::uint32_t build_single_symbol_table(CodeTables& tables, unsigned symbol) {
  const auto start = static_cast<std::uint32_t>(tables.size());
  tables.resize(start + (1u << kRootBits), CodeEntry{static_cast<std::uint16_t>(symbol), 0});
  return start;
}

std::uint32_t build_code_table(CodeTables& tables, const std::uint8_t* lengths, unsigned size) {
  std::array<unsigned, kMaxCodeLength + 1> count{};
  for (unsigned s = 0; s < size; ++s) ++count[lengths[s]];
  count[0] = 0;

  // Symbols sorted by code length, then by value: the canonical order.
  std::array<unsigned, kMaxCodeLength + 2> first{};
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    first[length + 1] = first[length] + count[length];
  }
  std::array<std::uint16_t, kMaxAlphabetSize> sorted;  // the first `first[16]` are set
  {
    std::array<unsigned, kMaxCodeLength + 2> next = first;
    for (unsigned s = 0; s < size; ++s) {
      if (lengths[s] != 0) sorted[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
  }

  const auto start = static_cast<std::uint32_t>(tables.size());
  const unsigned root_size = 1u << kRootBits;
  tables.resize(start + root_size);

  std::array<unsigned, kMaxCodeLength + 1> left = count;  // codes not yet placed
  unsigned code = 0;                                      // canonical code, msb first
  unsigned index = 0;                                     // into sorted
  unsigned current_root = root_size;                      // root slot of the open sub-table
  std::uint32_t sub_start = 0;
  unsigned sub_bits = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length, code <<= 1) {
    for (unsigned n = 0; n < count[length]; ++n, ++code, ++index) {
      const CodeEntry entry{sorted[index], 0};
      const unsigned reversed = reverse_bits(code, length);
      if (length <= kRootBits) {
        for (unsigned slot = reversed; slot < root_size; slot += 1u << length) {
          tables[start + slot] = CodeEntry{entry.value, static_cast<std::uint8_t>(length)};
        }
      } else {
        const unsigned root = reversed & (root_size - 1);
        if (root != current_root) {
          // A new sub-table: as wide as the longest code below this prefix.
          sub_bits = length - kRootBits;
          int room = 1 << sub_bits;
          for (unsigned l = length; l <= kMaxCodeLength; ++l) {
            room -= static_cast<int>(left[l]);
            if (room <= 0) break;
            ++sub_bits;
            room <<= 1;
          }
          if (sub_bits + kRootBits > kMaxCodeLength) sub_bits = kMaxCodeLength - kRootBits;
          sub_start = static_cast<std::uint32_t>(tables.size());
          tables.resize(sub_start + (1u << sub_bits), CodeEntry{0, 0});
          tables[start + root] =
              CodeEntry{static_cast<std::uint16_t>(sub_start - start),
                        static_cast<std::uint8_t>(kRootBits + sub_bits)};
          current_root = root;
        }
        const unsigned step = 1u << (length - kRootBits);
        for (unsigned slot = reversed >> kRootBits; slot < (1u << sub_bits); slot += step) {
          tables[sub_start + slot] =
              CodeEntry{entry.value, static_cast<std::uint8_t>(length - kRootBits)};
        }
      }
      --left[length];
    }
  }
  return start;
}

bool read_prefix_code(BitReader& reader, unsigned alphabet_size, CodeTables& tables,
                      std::uint32_t& offset) {
  reader.refill();
  const unsigned kind = reader.take(2);
  if (kind == 1) return read_simple_code(reader, alphabet_size, tables, offset);
  return read_complex_code(reader, kind, alphabet_size, tables, offset);
}

}  // namespace brotli::detail
