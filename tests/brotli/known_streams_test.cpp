// Streams whose meaning RFC 7932 fixes, built by hand, and the decoder's
// tables checked against the lengths and CRC-32 values the RFC gives.
// Needs nothing but the decoder, so it runs in the Windows build as well.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bit_writer.h"
#include "brotli/brotli.h"
#include "brotli/context.h"
#include "brotli/dictionary.h"
#include "brotli/transforms.h"
#include "crc32.h"

namespace {

using brotli_test::BitWriter;
using brotli_test::Bytes;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes noise(std::size_t size) {
  Bytes data(size);
  std::uint32_t state = 12345;
  for (auto& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 23);
  }
  return data;
}

std::string decoded_text(const Bytes& stream) {
  const auto decoded = brotli::decompress(stream);
  if (!decoded) return "<refused>";
  return std::string(decoded->begin(), decoded->end());
}

using brotli_tables::crc32;

// RFC 7932, section 11.1: uncompressed meta-blocks of up to 64 KiB.
Bytes compress_trivial(const Bytes& u) {
  if (u.empty()) return Bytes(1, 6);
  Bytes c;
  c.push_back(12);
  std::size_t i = 0;
  for (; i + 65535 < u.size(); i += 65536) {
    c.push_back(248);
    c.push_back(255);
    c.push_back(15);
    c.insert(c.end(), u.begin() + static_cast<std::ptrdiff_t>(i), u.begin() + static_cast<std::ptrdiff_t>(i + 65536));
  }
  if (i < u.size()) {
    const std::size_t r = u.size() - i - 1;
    c.push_back(static_cast<unsigned char>((r & 31) << 3));
    c.push_back(static_cast<unsigned char>(r >> 5));
    c.push_back(static_cast<unsigned char>(8 + (r >> 13)));
    c.insert(c.end(), u.begin() + static_cast<std::ptrdiff_t>(i), u.end());
  }
  c.push_back(3);
  return c;
}

TEST(BrotliTables, MatchTheCheckValuesOfTheFormat) {
  using namespace brotli::detail;
  EXPECT_EQ(crc32(kDictionary, kDictionarySize), 0x5136cb04u);
  EXPECT_EQ(crc32(kContextLut0.data(), 256), 0x8e91efb7u);
  EXPECT_EQ(crc32(kContextLut1.data(), 256), 0xd01a32f4u);
  EXPECT_EQ(crc32(kContextLut2.data(), 256), 0x0dd7a0d6u);

  // Prefix, NUL, elementary transform, suffix, NUL for each transform.
  Bytes serialized;
  for (const Transform& transform : kTransforms) {
    serialized.insert(serialized.end(), transform.prefix.begin(), transform.prefix.end());
    serialized.push_back(0);
    serialized.push_back(transform.type);
    serialized.insert(serialized.end(), transform.suffix.begin(), transform.suffix.end());
    serialized.push_back(0);
  }
  EXPECT_EQ(serialized.size(), 648u);
  EXPECT_EQ(crc32(serialized.data(), serialized.size()), 0x3d965f81u);
}

TEST(BrotliKnownStreams, TrivialCompressorOutput) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{200000}}) {
    Bytes input(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = static_cast<unsigned char>(i * 7 + i / 251);
    const auto decoded = brotli::decompress(compress_trivial(input));
    ASSERT_TRUE(decoded.has_value()) << size;
    EXPECT_TRUE(*decoded == input) << size;
  }
}

TEST(BrotliKnownStreams, MetadataIsSkipped) {
  BitWriter out;
  brotli_test::window_bits(out, 16);
  brotli_test::metadata_block(out, bytes_of("not output"));
  brotli_test::uncompressed_block(out, bytes_of("abc"));
  brotli_test::metadata_block(out, {});
  brotli_test::metadata_block(out, Bytes(300, 'm'));
  brotli_test::uncompressed_block(out, bytes_of("def"));
  out.bits(2, 3);  // ISLAST, ISLASTEMPTY
  EXPECT_EQ(decoded_text(out.bytes()), "abcdef");

  // The last meta-block may itself be metadata.
  BitWriter ending;
  brotli_test::window_bits(ending, 16);
  brotli_test::uncompressed_block(ending, bytes_of("abc"));
  ending.bits(1, 1).bits(1, 0).bits(2, 3).bits(1, 0).bits(2, 1).bits(8, 1).raw(bytes_of("zz"));
  EXPECT_EQ(decoded_text(ending.bytes()), "abc");
}

// A copy of `length` bytes from `distance` back after the given output: a
// back-reference within reach, a dictionary word beyond it.
Bytes copy_after(unsigned window, const Bytes& before, unsigned length, std::uint32_t distance,
                 std::size_t produced) {
  BitWriter out;
  brotli_test::window_bits(out, window);
  if (!before.empty()) brotli_test::uncompressed_block(out, before);
  brotli_test::copy_block(out, true, produced, length, distance);
  return out.bytes();
}

TEST(BrotliKnownStreams, DistancesBeyondReachNameDictionaryWords) {
  // Reach is the output so far while the window is not yet full...
  EXPECT_EQ(decoded_text(copy_after(16, bytes_of("abcde"), 4, 5, 4)), "abcdeabcd");
  EXPECT_EQ(decoded_text(copy_after(16, bytes_of("abcde"), 4, 6, 4)), "abcdetime");
  EXPECT_EQ(decoded_text(copy_after(16, {}, 4, 1, 4)), "time");
  EXPECT_EQ(decoded_text(copy_after(16, {}, 4, 2, 4)), "down");

  // ...and the window, 2^WBITS - 16 bytes, once the output is longer.
  const Bytes filler = noise(3000);
  const auto back = brotli::decompress(copy_after(10, filler, 6, 1008, 6));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(Bytes(back->end() - 6, back->end()) == Bytes(filler.end() - 1008, filler.end() - 1002));
  const auto word = brotli::decompress(copy_after(10, filler, 4, 1009, 4));
  ASSERT_TRUE(word.has_value());
  EXPECT_EQ(std::string(word->end() - 4, word->end()), "time");

  const auto wide = brotli::decompress(copy_after(24, filler, 6, 3000, 6));
  ASSERT_TRUE(wide.has_value());
  EXPECT_TRUE(Bytes(wide->end() - 6, wide->end()) == Bytes(filler.begin(), filler.begin() + 6));
}

TEST(BrotliKnownStreams, OverlappingCopyRepeats) {
  EXPECT_EQ(decoded_text(copy_after(16, bytes_of("xy"), 29, 2, 29)), "xy" + std::string("xyxyxyxyxyxyxyxyxyxyxyxyxyxyx"));
  EXPECT_EQ(decoded_text(copy_after(16, bytes_of("abc"), 10, 1, 10)), "abc" + std::string(10, 'c'));
}

// Literals only, each from a one-symbol code: tree 0 gives 'a', tree 1 'b'.
// The context map picks the tree from the literal before (LSB6 mode).
Bytes context_map_stream(bool move_to_front) {
  BitWriter out;
  brotli_test::window_bits(out, 16);
  brotli_test::meta_block_header(out, true, 6);
  out.bits(3, 0).bits(2, 0).bits(4, 0);  // one block type each, NPOSTFIX, NDIRECT
  out.bits(2, 0);                        // LSB6
  out.bits(4, 0x1);                      // NTREESL = 2
  // Context map, RLEMAX 5: 33 zeros, value 1, 30 zeros. Under move-to-front
  // the zeros after the 1 mean 1 again.
  out.bits(1, 1).bits(4, 4);
  brotli_test::simple_code(out, 3, {5, 4, 6});  // codes 0, 10, 11
  out.code(1, 0b0).bits(5, 1);
  out.code(2, 0b11);
  out.code(2, 0b10).bits(4, 14);
  out.bits(1, move_to_front ? 1 : 0);
  out.bits(1, 0);  // NTREESD = 1
  brotli_test::simple_code(out, 8, {'a'});
  brotli_test::simple_code(out, 8, {'b'});
  brotli_test::simple_code(out, 10, {176});  // insert code 6 (6 or 7), copy code 0
  brotli_test::simple_code(out, 6, {0});
  out.bits(1, 0).align();  // insert 6 literals, which take no bits
  return out.bytes();
}

TEST(BrotliKnownStreams, ContextMapWithAndWithoutMoveToFront) {
  // 'a' is context 33, 'b' context 34; the stream starts in context 0.
  EXPECT_EQ(decoded_text(context_map_stream(false)), "ababab");
  EXPECT_EQ(decoded_text(context_map_stream(true)), "abbbbb");
}

TEST(BrotliKnownStreams, BlockSwitches) {
  // Two literal block types, mapped to tree 0 ('a') and tree 1 ('b').
  BitWriter out;
  brotli_test::window_bits(out, 16);
  brotli_test::meta_block_header(out, true, 9);
  out.bits(4, 0x1);                             // NBLTYPESL = 2
  brotli_test::simple_code(out, 2, {1, 0, 2});  // block type codes 0, 10, 11
  brotli_test::simple_code(out, 5, {0});        // block count code 0: 1..4
  out.bits(2, 1);                               // first block: 2 literals
  out.bits(1, 0).bits(1, 0);                    // NBLTYPESI = NBLTYPESD = 1
  out.bits(2, 0).bits(4, 0);
  out.bits(2, 0).bits(2, 0);                    // context modes
  out.bits(4, 0x1);                             // NTREESL = 2
  // Context map, RLEMAX 6: 64 zeros, value 1, 63 zeros; move-to-front.
  out.bits(1, 1).bits(4, 5);
  brotli_test::simple_code(out, 3, {6, 5, 7});  // codes 0, 10, 11
  out.code(1, 0b0).bits(6, 0);
  out.code(2, 0b11);
  out.code(2, 0b10).bits(5, 31);
  out.bits(1, 1);
  out.bits(1, 0);  // NTREESD = 1
  brotli_test::simple_code(out, 8, {'a'});
  brotli_test::simple_code(out, 8, {'b'});
  brotli_test::simple_code(out, 10, {56});  // insert code 7 (8 or 9), copy code 0
  brotli_test::simple_code(out, 6, {0});
  out.bits(1, 1);                    // insert 9
  // "aa", then: next type (1) for 3, next type wrapping to 0 for 1, the
  // previous type (1) for 2, type 0 by number for 1.
  out.code(1, 0b0).bits(2, 2);
  out.code(1, 0b0).bits(2, 0);
  out.code(2, 0b10).bits(2, 1);
  out.code(2, 0b11).bits(2, 0);
  out.align();
  EXPECT_EQ(decoded_text(out.bytes()), "aabbbabba");
}

TEST(BrotliKnownStreams, DictionaryTransforms) {
  // Word 0 of length 4 is "time"; transform t of word i is word id
  // i + (t << 10), at distance word id + 1 at the start of the stream.
  struct Case {
    unsigned transform;
    std::string expected;
  };
  const Case cases[] = {
      {0, "time"},          {1, "time "},    {9, "Time"},   {44, "TIME"},
      {3, "ime"},           {12, "tim"},     {11, "me"},    {23, "t"},
      {49, "timing "},      {73, " the time of the "},      {102, "\xc2\xa0time"},
      {83, " TIME "},       {120, " Time='"},
  };
  for (const Case& c : cases) {
    const Bytes stream = copy_after(16, {}, 4, 1 + (c.transform << 10), c.expected.size());
    EXPECT_EQ(decoded_text(stream), c.expected) << "transform " << c.transform;
  }
}

TEST(BrotliKnownStreams, Refused) {
  auto stream_of = [](auto&& write) {
    BitWriter out;
    write(out);
    return out.bytes();
  };
  const Bytes valid = compress_trivial(bytes_of("hello"));
  ASSERT_EQ(decoded_text(valid), "hello");

  struct Case {
    const char* what;
    Bytes stream;
  };
  Bytes trailing = valid;
  trailing.push_back(0);
  Bytes padded_end = valid;
  padded_end.back() |= 0x80;
  const Case cases[] = {
      {"empty input", {}},
      {"bytes after the stream", trailing},
      {"non-zero bits after the last meta-block", padded_end},
      {"window bits pattern 0010001", stream_of([](BitWriter& out) { out.bits(7, 0x11).bits(2, 3); })},
      {"non-zero fill bits before uncompressed data", stream_of([](BitWriter& out) {
         brotli_test::window_bits(out, 16);
         brotli_test::meta_block_header(out, false, 1);
         out.bits(1, 1).bits(1, 1).raw(bytes_of("a")).bits(2, 3);
       })},
      {"metadata reserved bit set", stream_of([](BitWriter& out) {
         out.bits(1, 0).bits(1, 0).bits(2, 3).bits(1, 1).bits(2, 0).align().bits(2, 3);
       })},
      {"metadata length with a zero last byte", stream_of([](BitWriter& out) {
         out.bits(1, 0).bits(1, 0).bits(2, 3).bits(1, 0).bits(2, 2).bits(16, 5).raw(Bytes(6, 0)).bits(2, 3);
       })},
      {"five length nibbles with a zero last nibble", stream_of([](BitWriter& out) {
         out.bits(1, 0).bits(1, 0).bits(2, 1).bits(20, 2).bits(1, 1).raw(bytes_of("abc")).bits(2, 3);
       })},
      {"uncompressed data cut short", stream_of([](BitWriter& out) {
         brotli_test::window_bits(out, 16);
         brotli_test::meta_block_header(out, false, 10);
         out.bits(1, 1).raw(bytes_of("abc"));
       })},
      {"copy longer than the meta-block", copy_after(16, bytes_of("abcde"), 4, 5, 3)},
      {"dictionary word longer than the meta-block", copy_after(16, {}, 4, 1, 3)},
      {"dictionary word of length 3", copy_after(16, {}, 3, 1, 3)},
      {"transform 121", copy_after(16, {}, 4, 1 + (121u << 10), 4)},
      {"simple code with a repeated symbol", stream_of([](BitWriter& out) {
         brotli_test::window_bits(out, 16);
         brotli_test::meta_block_header(out, true, 1);
         out.bits(3, 0).bits(6, 0).bits(2, 0).bits(2, 0);
         out.bits(2, 1).bits(2, 1).bits(8, 'a').bits(8, 'a');
       })},
      {"simple code symbol beyond the alphabet", stream_of([](BitWriter& out) {
         brotli_test::window_bits(out, 16);
         brotli_test::meta_block_header(out, true, 1);
         out.bits(3, 0).bits(6, 0).bits(2, 0).bits(2, 0);
         out.bits(2, 1).bits(2, 0).bits(8, 'a');
         out.bits(2, 1).bits(2, 0).bits(10, 704);
       })},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(brotli::decompress(c.stream).has_value()) << c.what;
  }
}

TEST(BrotliKnownStreams, OutputLimit) {
  const Bytes input(1000, 'z');
  const Bytes stream = compress_trivial(input);
  EXPECT_TRUE(brotli::decompress(stream, 1000).has_value());
  EXPECT_FALSE(brotli::decompress(stream, 999).has_value());
  EXPECT_FALSE(brotli::decompress(copy_after(16, bytes_of("abcde"), 20, 1, 20), 24).has_value());
  EXPECT_TRUE(brotli::decompress(copy_after(16, bytes_of("abcde"), 20, 1, 20), 25).has_value());
}

}  // namespace
