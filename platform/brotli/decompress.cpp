// Decoding of a whole Brotli stream: the stream header, the meta-blocks and
// their commands. The output is kept whole in memory, so back-references read
// it directly; the window size only bounds how far back they may reach.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "brotli/bit_reader.h"
#include "brotli/brotli.h"
#include "brotli/context.h"
#include "brotli/dictionary.h"
#include "brotli/prefix_code.h"
#include "brotli/transforms.h"

namespace brotli {
namespace {

using detail::BitReader;
using detail::CodeEntry;
using detail::CodeTables;
using detail::decode_symbol;
using detail::read_prefix_code;

struct LengthCode {
  std::uint32_t base;
  std::uint8_t extra_bits;
};

constexpr std::array<LengthCode, 24> kInsertLengths = {{
    {0, 0},     {1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 0},
    {6, 1},     {8, 1},     {10, 2},    {14, 2},    {18, 3},    {26, 3},
    {34, 4},    {50, 4},    {66, 5},    {98, 5},    {130, 6},   {194, 7},
    {322, 8},   {578, 9},   {1090, 10}, {2114, 12}, {6210, 14}, {22594, 24},
}};

constexpr std::array<LengthCode, 24> kCopyLengths = {{
    {2, 0},     {3, 0},     {4, 0},     {5, 0},     {6, 0},     {7, 0},
    {8, 0},     {9, 0},     {10, 1},    {12, 1},    {14, 2},    {18, 2},
    {22, 3},    {30, 3},    {38, 4},    {54, 4},    {70, 5},    {102, 5},
    {134, 6},   {198, 7},   {326, 8},   {582, 9},   {1094, 10}, {2118, 24},
}};

constexpr std::array<LengthCode, 26> kBlockCounts = {{
    {1, 2},     {5, 2},     {9, 2},      {13, 2},     {17, 3},    {25, 3},    {33, 3},
    {41, 3},    {49, 4},    {65, 4},     {81, 4},     {97, 4},    {113, 5},   {145, 5},
    {177, 5},   {209, 5},   {241, 6},    {305, 6},    {369, 7},   {497, 8},   {753, 9},
    {1265, 10}, {2289, 11}, {4337, 12},  {8433, 13},  {16625, 24},
}};

// Bytes kept allocated beyond the end of the meta-block being decoded, so
// that short copies can move a fixed number of bytes.
constexpr std::size_t kSlack = 16;

// Room for the decoding tables of a small meta-block, reserved at once.
constexpr std::size_t kTypicalTableSize = 8192;

// One symbol of the insert-and-copy alphabet, resolved.
struct Command {
  LengthCode insert;
  LengthCode copy;
  bool reuse_distance;  // the distance is the last distance, not coded
};

constexpr std::array<Command, 704> kCommands = [] {
  // Insert and copy length code ranges of each 64-symbol cell.
  constexpr unsigned kInsertBase[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
  constexpr unsigned kCopyBase[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};
  std::array<Command, 704> commands{};
  for (unsigned symbol = 0; symbol < 704; ++symbol) {
    const unsigned cell = symbol >> 6;
    commands[symbol] = Command{kInsertLengths[kInsertBase[cell] + ((symbol >> 3) & 7u)],
                               kCopyLengths[kCopyBase[cell] + (symbol & 7u)], symbol < 128};
  }
  return commands;
}();

// Distance symbols 0..15: which of the last four distances, and what to add.
constexpr std::uint8_t kLastDistanceIndex[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
constexpr std::int8_t kLastDistanceDelta[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};

// Block types and block counts of one category (literals, insert-and-copy
// commands or distances) within a meta-block.
struct BlockCategory {
  unsigned types = 1;
  unsigned type = 0;
  unsigned previous = 1;
  std::uint32_t count = 0;  // elements left in the current block
  std::uint32_t type_code_offset = 0;
  std::uint32_t count_code_offset = 0;
  const CodeEntry* type_code = nullptr;
  const CodeEntry* count_code = nullptr;
};

// NBLTYPESx and NTREESx: 1..256 in a variable-length code.
unsigned read_count(BitReader& reader) {
  reader.refill();
  if (reader.take(1) == 0) return 1;
  const unsigned bits = reader.take(3);
  if (bits == 0) return 2;
  return (1u << bits) + 1 + reader.take(bits);
}

// The command loop keeps its state in locals that these helpers must not let
// escape (the output's unsigned char stores could alias anything that does),
// hence always inlined.
[[gnu::always_inline]] inline std::uint32_t read_block_count(BitReader& reader, const CodeEntry* code) {
  reader.refill();
  const LengthCode& count = kBlockCounts[decode_symbol(code, reader)];
  return count.base + reader.take(count.extra_bits);
}

[[gnu::always_inline]] inline void switch_block(BitReader& reader, BlockCategory& category) {
  reader.refill();
  const unsigned symbol = decode_symbol(category.type_code, reader);
  unsigned type;
  if (symbol == 0) {
    type = category.previous;
  } else if (symbol == 1) {
    type = category.type + 1 == category.types ? 0 : category.type + 1;
  } else {
    type = symbol - 2;
  }
  category.previous = category.type;
  category.type = type;
  category.count = read_block_count(reader, category.count_code);
}

void inverse_move_to_front(std::vector<std::uint8_t>& values) {
  std::array<std::uint8_t, 256> order;
  for (unsigned i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i);
  for (std::uint8_t& value : values) {
    const unsigned index = value;
    const std::uint8_t front = order[index];
    std::memmove(order.data() + 1, order.data(), index);
    order[0] = front;
    value = front;
  }
}

class Decoder {
 public:
  Decoder(std::span<const unsigned char> stream, std::size_t max_output)
      : reader_(stream), input_size_(stream.size()), max_output_(max_output) {}

  std::optional<std::vector<unsigned char>> run();

 private:
  bool read_window_bits();
  bool read_meta_block(bool& last);
  bool read_category(BlockCategory& category);
  bool read_context_map(unsigned trees, std::vector<std::uint8_t>& map);
  bool decode_commands(std::size_t pos, std::size_t end);

  BitReader reader_;
  std::size_t input_size_;
  std::size_t max_output_;
  std::vector<unsigned char> out_;
  std::uint32_t window_ = 0;
  std::array<std::uint32_t, 4> distances_ = {4, 11, 15, 16};  // last first

  // Per meta-block; kept between meta-blocks to keep their storage.
  CodeTables tables_;
  BlockCategory literals_, commands_, distance_blocks_;
  unsigned postfix_bits_ = 0;
  unsigned direct_codes_ = 0;
  std::vector<std::uint8_t> context_modes_;
  std::vector<std::uint8_t> literal_map_;
  std::vector<std::uint8_t> distance_map_;
  std::vector<std::uint32_t> literal_offsets_, command_offsets_, distance_offsets_;
  std::vector<const CodeEntry*> literal_codes_, command_codes_, distance_codes_;
};

std::optional<std::vector<unsigned char>> Decoder::run() {
  if (!read_window_bits()) return std::nullopt;
  bool last = false;
  while (!last) {
    if (!read_meta_block(last)) return std::nullopt;
  }
  // The stream ends with zero bits up to a byte boundary, and nothing after.
  if (!reader_.align_zero() || reader_.overrun() || reader_.byte_position() != input_size_) {
    return std::nullopt;
  }
  return std::move(out_);
}

bool Decoder::read_window_bits() {
  reader_.refill();
  unsigned bits = 16;
  if (reader_.take(1) == 1) {
    const unsigned n = reader_.take(3);
    if (n != 0) {
      bits = 17 + n;
    } else {
      const unsigned m = reader_.take(3);
      if (m == 1) return false;  // 0010001 is not a window size
      bits = m == 0 ? 17 : 8 + m;
    }
  }
  window_ = (1u << bits) - 16;
  return !reader_.overrun();
}

bool Decoder::read_meta_block(bool& last) {
  reader_.refill();
  if (reader_.overrun()) return false;
  last = reader_.take(1) == 1;
  if (last && reader_.take(1) == 1) return true;  // ISLASTEMPTY

  const unsigned nibbles_code = reader_.take(2);
  if (nibbles_code == 3) {
    // Metadata: skipped, not part of the output.
    if (reader_.take(1) != 0) return false;
    const unsigned skip_bytes = reader_.take(2);
    std::size_t skip = 0;
    for (unsigned i = 0; i < skip_bytes; ++i) {
      const std::uint32_t byte = reader_.take(8);
      if (i + 1 == skip_bytes && skip_bytes > 1 && byte == 0) return false;
      skip |= static_cast<std::size_t>(byte) << (8 * i);
    }
    if (skip_bytes > 0) ++skip;
    if (!reader_.align_zero()) return false;
    return reader_.raw_bytes(skip) != nullptr;
  }

  const unsigned nibbles = nibbles_code + 4;
  std::size_t length = 0;
  for (unsigned i = 0; i < nibbles; ++i) {
    const std::uint32_t nibble = reader_.take(4);
    if (i + 1 == nibbles && nibbles > 4 && nibble == 0) return false;
    length |= static_cast<std::size_t>(nibble) << (4 * i);
  }
  ++length;
  const std::size_t start = out_.size();
  if (length > max_output_ || start > max_output_ - length) return false;

  if (!last && reader_.take(1) == 1) {
    // Uncompressed: MLEN bytes as they are.
    if (!reader_.align_zero()) return false;
    const unsigned char* bytes = reader_.raw_bytes(length);
    if (bytes == nullptr) return false;
    out_.insert(out_.end(), bytes, bytes + length);
    return true;
  }

  // Compressed meta-block header.
  tables_.clear();
  tables_.reserve(kTypicalTableSize);
  if (!read_category(literals_) || !read_category(commands_) ||
      !read_category(distance_blocks_)) {
    return false;
  }
  reader_.refill();
  postfix_bits_ = reader_.take(2);
  direct_codes_ = reader_.take(4) << postfix_bits_;
  context_modes_.resize(literals_.types);
  for (auto& mode : context_modes_) {
    reader_.refill();
    mode = static_cast<std::uint8_t>(reader_.take(2));
  }
  const unsigned literal_trees = read_count(reader_);
  literal_map_.assign(64u * literals_.types, 0);
  if (literal_trees >= 2 && !read_context_map(literal_trees, literal_map_)) return false;
  const unsigned distance_trees = read_count(reader_);
  distance_map_.assign(4u * distance_blocks_.types, 0);
  if (distance_trees >= 2 && !read_context_map(distance_trees, distance_map_)) return false;

  auto read_codes = [&](unsigned count, unsigned alphabet, std::vector<std::uint32_t>& offsets) {
    offsets.resize(count);
    for (auto& offset : offsets) {
      if (!read_prefix_code(reader_, alphabet, tables_, offset) || reader_.overrun()) return false;
    }
    return true;
  };
  const unsigned distance_alphabet = 16 + direct_codes_ + (48u << postfix_bits_);
  if (!read_codes(literal_trees, 256, literal_offsets_) ||
      !read_codes(commands_.types, 704, command_offsets_) ||
      !read_codes(distance_trees, distance_alphabet, distance_offsets_)) {
    return false;
  }

  // The tables are complete: from here on they stay where they are.
  const CodeEntry* base = tables_.data();
  auto resolve = [base](const std::vector<std::uint32_t>& offsets,
                        std::vector<const CodeEntry*>& codes) {
    codes.resize(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) codes[i] = base + offsets[i];
  };
  resolve(literal_offsets_, literal_codes_);
  resolve(command_offsets_, command_codes_);
  resolve(distance_offsets_, distance_codes_);
  for (BlockCategory* category : {&literals_, &commands_, &distance_blocks_}) {
    category->type_code = base + category->type_code_offset;
    category->count_code = base + category->count_code_offset;
  }

  out_.resize(start + length + kSlack);
  const bool decoded = decode_commands(start, start + length);
  out_.resize(start + length);
  return decoded;
}

bool Decoder::read_category(BlockCategory& category) {
  category = BlockCategory{};
  category.types = read_count(reader_);
  if (category.types < 2) return true;
  if (!read_prefix_code(reader_, category.types + 2, tables_, category.type_code_offset) ||
      !read_prefix_code(reader_, 26, tables_, category.count_code_offset)) {
    return false;
  }
  category.count = read_block_count(reader_, tables_.data() + category.count_code_offset);
  return !reader_.overrun();
}

bool Decoder::read_context_map(unsigned trees, std::vector<std::uint8_t>& map) {
  reader_.refill();
  unsigned run_codes = 0;
  if (reader_.take(1) == 1) run_codes = reader_.take(4) + 1;
  // The map's own code is needed only while reading the map.
  const std::size_t mark = tables_.size();
  std::uint32_t offset = 0;
  if (!read_prefix_code(reader_, trees + run_codes, tables_, offset)) return false;
  const CodeEntry* code = tables_.data() + offset;
  std::size_t i = 0;
  while (i < map.size()) {
    reader_.refill();
    if (reader_.overrun()) return false;
    const unsigned symbol = decode_symbol(code, reader_);
    if (symbol == 0) {
      map[i++] = 0;
    } else if (symbol <= run_codes) {
      const std::size_t run = (std::size_t{1} << symbol) + reader_.take(symbol);
      if (run > map.size() - i) return false;
      std::fill_n(map.begin() + static_cast<std::ptrdiff_t>(i), run, std::uint8_t{0});
      i += run;
    } else {
      map[i++] = static_cast<std::uint8_t>(symbol - run_codes);
    }
  }
  tables_.resize(mark);
  if (reader_.read(1) == 1) inverse_move_to_front(map);
  return !reader_.overrun();
}

// Writes the dictionary word of a reference of length `copy` and word id
// `word_id` to `target`, with room for `room` bytes; returns its size, or -1
// if there is no such word or it does not fit.
long write_dictionary_word(unsigned char* target, std::size_t room, std::uint32_t copy,
                           std::uint32_t word_id) {
  using namespace detail;
  if (copy < kMinWordLength || copy > kMaxWordLength) return -1;
  const unsigned bits = kWordCountBits[copy];
  const std::uint32_t index = word_id & ((1u << bits) - 1);
  const std::uint32_t transform = word_id >> bits;
  if (transform >= kTransformCount) return -1;
  const unsigned char* word = kDictionary + kWordOffsets[copy] + index * copy;
  if (transform == 0) {
    if (copy > room) return -1;
    std::memcpy(target, word, copy);
    return copy;
  }
  unsigned char buffer[kMaxTransformedLength + 3];
  const unsigned size = apply_transform(buffer, word, copy, transform);
  if (size > room) return -1;
  std::memcpy(target, buffer, size);
  return size;
}

bool Decoder::decode_commands(std::size_t pos, const std::size_t end) {
  // Everything the loop touches is local: members could be aliased by the
  // stores to the output and would be reloaded after every byte.
  BitReader reader = reader_;
  BlockCategory literals = literals_;
  BlockCategory commands = commands_;
  BlockCategory distance_blocks = distance_blocks_;
  std::array<std::uint32_t, 4> distances = distances_;
  unsigned char* const out = out_.data();
  const CodeEntry* const* const literal_codes = literal_codes_.data();
  const CodeEntry* const* const command_codes = command_codes_.data();
  const CodeEntry* const* const distance_codes = distance_codes_.data();
  const std::uint8_t* const context_modes = context_modes_.data();
  const std::uint8_t* const literal_map = literal_map_.data();
  const std::uint8_t* const distance_map = distance_map_.data();
  const bool plain_literals = literals.types == 1 && literal_codes_.size() == 1;
  const unsigned postfix_bits = postfix_bits_;
  const unsigned direct_codes = direct_codes_;
  const std::uint32_t postfix_mask = (1u << postfix_bits) - 1;
  const std::size_t window = window_;

  while (pos < end) {
    if (commands.types > 1) {
      if (commands.count == 0) switch_block(reader, commands);
      --commands.count;
    }
    reader.refill();
    const Command& command = kCommands[decode_symbol(command_codes[commands.type], reader)];
    const std::uint32_t insert = command.insert.base + reader.take(command.insert.extra_bits);
    reader.refill();
    const std::uint32_t copy = command.copy.base + reader.take(command.copy.extra_bits);
    if (insert > end - pos) return false;

    if (insert > 0) {
      const std::size_t stop = pos + insert;
      if (plain_literals) {
        const CodeEntry* code = literal_codes[0];
        while (pos < stop) {
          reader.refill();
          out[pos++] = static_cast<unsigned char>(decode_symbol(code, reader));
        }
      } else {
        unsigned p1 = pos > 0 ? out[pos - 1] : 0;
        unsigned p2 = pos > 1 ? out[pos - 2] : 0;
        const std::uint8_t* lookup = detail::kContextLookup[context_modes[literals.type]].data();
        const std::uint8_t* map = literal_map + 64u * literals.type;
        while (pos < stop) {
          if (literals.types > 1) {
            if (literals.count == 0) {
              switch_block(reader, literals);
              lookup = detail::kContextLookup[context_modes[literals.type]].data();
              map = literal_map + 64u * literals.type;
            }
            --literals.count;
          }
          const unsigned context = lookup[p1] | lookup[256 + p2];
          reader.refill();
          const unsigned byte = decode_symbol(literal_codes[map[context]], reader);
          out[pos++] = static_cast<unsigned char>(byte);
          p2 = p1;
          p1 = byte;
        }
      }
      if (reader.overrun()) return false;
      if (pos == end) break;  // the last command's copy length is unused
    }

    std::uint32_t distance;
    bool remember = true;
    if (command.reuse_distance) {
      distance = distances[0];
      remember = false;
    } else {
      if (distance_blocks.types > 1) {
        if (distance_blocks.count == 0) switch_block(reader, distance_blocks);
        --distance_blocks.count;
      }
      const unsigned context = copy > 4 ? 3 : copy - 2;
      const CodeEntry* code =
          distance_codes[distance_map[4u * distance_blocks.type + context]];
      reader.refill();
      const unsigned symbol = decode_symbol(code, reader);
      if (symbol < 16) {
        const std::int64_t value = static_cast<std::int64_t>(distances[kLastDistanceIndex[symbol]]) +
                                   kLastDistanceDelta[symbol];
        if (value <= 0) return false;
        distance = static_cast<std::uint32_t>(value);
        remember = symbol != 0;
      } else if (symbol < 16 + direct_codes) {
        distance = symbol - 15;
      } else {
        const unsigned x = symbol - direct_codes - 16;
        const unsigned extra_bits = 1 + (x >> (postfix_bits + 1));
        const std::uint32_t offset = ((2u + ((x >> postfix_bits) & 1u)) << extra_bits) - 4;
        reader.refill();
        distance = ((offset + reader.take(extra_bits)) << postfix_bits) + (x & postfix_mask) +
                   direct_codes + 1;
      }
    }

    const std::size_t reach = std::min<std::size_t>(window, pos);
    if (distance > reach) {
      // Beyond the window: a word of the static dictionary.
      const long size = write_dictionary_word(out + pos, end - pos, copy,
                                              static_cast<std::uint32_t>(distance - reach - 1));
      if (size < 0) return false;
      pos += static_cast<std::size_t>(size);
    } else {
      if (remember) {
        distances[3] = distances[2];
        distances[2] = distances[1];
        distances[1] = distances[0];
        distances[0] = distance;
      }
      if (copy > end - pos) return false;
      unsigned char* target = out + pos;
      const unsigned char* source = target - distance;
      if (copy <= kSlack && distance >= kSlack) {
        // Short and not overlapping: one fixed-size move; what it writes
        // beyond the copy is overwritten later, or lies in the slack.
        std::memcpy(target, source, kSlack);
      } else if (copy <= kSlack) {
        for (std::uint32_t i = 0; i < copy; ++i) target[i] = source[i];
      } else if (distance >= copy) {
        std::memcpy(target, source, copy);
      } else {
        // Overlapping: the copy repeats the last `distance` bytes. Each step
        // copies all that is already repeated, so the steps double.
        std::size_t left = copy;
        std::size_t step = distance;
        while (left > 0) {
          const std::size_t n = std::min(left, step);
          std::memcpy(target, target - step, n);
          target += n;
          left -= n;
          step += n;
        }
      }
      pos += copy;
    }
    if (reader.overrun()) return false;
  }
  reader_ = reader;
  distances_ = distances;
  return !reader.overrun();
}

}  // namespace

std::optional<std::vector<unsigned char>> decompress(std::span<const unsigned char> stream,
                                                     std::size_t max_output) {
  return Decoder(stream, max_output).run();
}

}  // namespace brotli
