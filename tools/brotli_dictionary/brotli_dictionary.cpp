// Writes the Brotli static dictionary as a C++ source file.
//
// The installed libbrotli holds the dictionary but its headers do not expose
// it. So this tool takes it out through the decoder's public interface: it
// builds a Brotli stream whose every command is a dictionary reference, one per
// word in dictionary order and each with the identity transform, lets
// libbrotlidec decode that stream, and checks the result against the length
// and CRC-32 that RFC 7932 (Appendix A) gives for the dictionary.
//
// Usage: kelbrano-brotli-dictionary <output.cpp>

#include <brotli/decode.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "brotli/dictionary.h"
#include "crc32.h"

namespace {

using brotli::detail::kDictionarySize;
using brotli::detail::kMaxWordLength;
using brotli::detail::kMinWordLength;
using brotli::detail::kWordCountBits;

constexpr std::uint32_t kDictionaryCrc = 0x5136cb04;

// Least significant bit first, as Brotli packs its bit fields.
class BitWriter {
 public:
  void bits(unsigned count, std::uint32_t value) {
    for (unsigned i = 0; i < count; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1u) << (used_ % 8));
      ++used_;
    }
  }
  void align() {
    while (used_ % 8 != 0) bits(1, 0);
  }
  void byte(std::uint8_t value) {
    align();
    bits(8, value);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t used_ = 0;
};

// Meta-block header fields shared by both kinds of block below: ISLAST = 0,
// MNIBBLES = 4, MLEN - 1 in 16 bits.
void write_length(BitWriter& out, std::uint32_t length) {
  out.bits(1, 0);
  out.bits(2, 0);
  out.bits(16, length - 1);
}

// A simple prefix code with one symbol, which then takes no bits at all.
void write_single_symbol_code(BitWriter& out, unsigned alphabet_bits, unsigned symbol) {
  out.bits(2, 1);
  out.bits(2, 0);
  out.bits(alphabet_bits, symbol);
}

struct DistanceCode {
  unsigned symbol;
  unsigned extra_bits;
  std::uint32_t extra;
};

// Distance symbol and extra bits for a distance, with NPOSTFIX = 0 and
// NDIRECT = 0.
DistanceCode distance_code(std::uint32_t distance) {
  for (unsigned symbol = 16; symbol < 64; ++symbol) {
    const unsigned extra_bits = 1 + ((symbol - 16) >> 1);
    const std::uint32_t offset = ((2u + ((symbol - 16) & 1u)) << extra_bits) - 4;
    if (distance >= offset + 1 && distance <= offset + (1u << extra_bits)) {
      return {symbol, extra_bits, distance - offset - 1};
    }
  }
  return {0, 0, 0};
}

// Copy length code of the insert-and-copy alphabet, with its extra bits.
struct CopyCode {
  unsigned code;
  unsigned extra_bits;
  std::uint32_t extra;
};

CopyCode copy_code(unsigned length) {
  static constexpr unsigned kBase[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 18, 22, 30};
  static constexpr unsigned kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3};
  unsigned code = 0;
  while (code + 1 < std::size(kBase) && kBase[code + 1] <= length) ++code;
  return {code, kExtra[code], length - kBase[code]};
}

std::vector<std::uint8_t> dictionary_stream(std::uint32_t& filler_length) {
  BitWriter out;
  // WBITS = 10: the sliding window holds 1008 bytes.
  out.bits(1, 1);
  out.bits(3, 0);
  out.bits(3, 2);
  const std::uint32_t window = (1u << 10) - 16;

  // An uncompressed block fills the window first, so that every later
  // distance is measured from the same limit: distance window + 1 + i is
  // word i of the copy length, with the identity transform.
  filler_length = window;
  write_length(out, window);
  out.bits(1, 1);
  for (std::uint32_t i = 0; i < window; ++i) out.byte(' ');

  for (unsigned length = kMinWordLength; length <= kMaxWordLength; ++length) {
    const std::uint32_t words = 1u << kWordCountBits[length];
    write_length(out, words * length);
    out.bits(1, 0);              // compressed
    out.bits(1, 0);              // NBLTYPESL = 1
    out.bits(1, 0);              // NBLTYPESI = 1
    out.bits(1, 0);              // NBLTYPESD = 1
    out.bits(2, 0);              // NPOSTFIX = 0
    out.bits(4, 0);              // NDIRECT = 0
    out.bits(2, 0);              // context mode of the one literal block type
    out.bits(1, 0);              // NTREESL = 1
    out.bits(1, 0);              // NTREESD = 1
    write_single_symbol_code(out, 8, 0);  // literals (none are used)

    // Insert length code 0, the copy length code of this word length, and an
    // explicit distance: cell 128..255 of the insert-and-copy alphabet.
    const CopyCode copy = copy_code(length);
    const unsigned command = copy.code < 8 ? 128 + copy.code : 192 + (copy.code - 8);
    write_single_symbol_code(out, 10, command);

    // The distance symbols of this block: four at most, each of code length
    // 2 (a simple prefix code with tree-select 0), or fewer with shorter codes.
    std::vector<unsigned> symbols;
    for (std::uint32_t i = 0; i < words; i += 1) {
      const unsigned symbol = distance_code(window + 1 + i).symbol;
      if (symbols.empty() || symbols.back() != symbol) symbols.push_back(symbol);
    }
    if (symbols.size() > 4 || symbols.empty() || symbols.front() == 0) return {};
    out.bits(2, 1);
    out.bits(2, static_cast<std::uint32_t>(symbols.size() - 1));
    for (unsigned symbol : symbols) out.bits(6, symbol);
    if (symbols.size() == 4) out.bits(1, 0);
    // Canonical codes in symbol order (the symbols are ascending): lengths
    // 0 / 1,1 / 1,2,2 / 2,2,2,2, written most significant bit first.
    auto write_symbol = [&](unsigned symbol) {
      unsigned rank = 0;
      while (symbols[rank] != symbol) ++rank;
      switch (symbols.size()) {
        case 1: break;
        case 2: out.bits(1, rank); break;
        case 3:
          if (rank == 0) {
            out.bits(1, 0);
          } else {
            out.bits(1, 1);
            out.bits(1, rank - 1);
          }
          break;
        default:
          out.bits(1, rank >> 1);
          out.bits(1, rank & 1u);
          break;
      }
    };

    for (std::uint32_t i = 0; i < words; ++i) {
      out.bits(copy.extra_bits, copy.extra);
      const DistanceCode distance = distance_code(window + 1 + i);
      write_symbol(distance.symbol);
      out.bits(distance.extra_bits, distance.extra);
    }
  }

  out.bits(1, 1);  // ISLAST
  out.bits(1, 1);  // ISLASTEMPTY
  return out.bytes();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
    return 2;
  }

  std::uint32_t filler = 0;
  const std::vector<std::uint8_t> stream = dictionary_stream(filler);
  if (stream.empty()) {
    std::fprintf(stderr, "kelbrano-brotli-dictionary: cannot encode the dictionary references\n");
    return 1;
  }

  std::vector<std::uint8_t> decoded(filler + kDictionarySize + 1);
  std::size_t decoded_size = decoded.size();
  if (BrotliDecoderDecompress(stream.size(), stream.data(), &decoded_size, decoded.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded_size != filler + kDictionarySize) {
    std::fprintf(stderr, "kelbrano-brotli-dictionary: libbrotlidec refused the dictionary stream\n");
    return 1;
  }
  const std::uint8_t* words = decoded.data() + filler;
  const std::uint32_t crc = brotli_tables::crc32(words, kDictionarySize);
  if (crc != kDictionaryCrc) {
    std::fprintf(stderr, "kelbrano-brotli-dictionary: dictionary CRC-32 is %08x, expected %08x\n",
                 static_cast<unsigned>(crc), static_cast<unsigned>(kDictionaryCrc));
    return 1;
  }

  std::string text;
  text.reserve(kDictionarySize * 5 + 4096);
  text +=
      "// Generated by kelbrano-brotli-dictionary from the installed libbrotli; do not edit.\n"
      "#include \"brotli/dictionary.h\"\n\n"
      "namespace brotli::detail {\n\n"
      "alignas(64) const unsigned char kDictionary[kDictionarySize] = {\n";
  char cell[8];
  for (std::size_t i = 0; i < kDictionarySize; ++i) {
    std::snprintf(cell, sizeof cell, "%u,", static_cast<unsigned>(words[i]));
    text += cell;
    if (i % 24 == 23) text += '\n';
  }
  text += "};\n\n}  // namespace brotli::detail\n";

  const std::string path = argv[1];
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) {
      std::fprintf(stderr, "kelbrano-brotli-dictionary: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "kelbrano-brotli-dictionary: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
