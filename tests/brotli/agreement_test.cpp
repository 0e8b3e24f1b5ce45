// The decoder and Debian's libbrotlidec agree: on every dictionary transform,
// and on damaged streams, which both must refuse or decode alike.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "brotli/brotli.h"
#include "brotli/dictionary.h"
#include "brotli/transforms.h"
#include "reference.h"

namespace {

using brotli_test::BitWriter;
using brotli_test::Bytes;

// True if both decoders give the same verdict and the same bytes.
::testing::AssertionResult agree(const Bytes& stream, std::size_t max_output = 1u << 24) {
  const auto ours = brotli::decompress(stream, max_output);
  const auto reference = brotli_test::reference_decompress(stream, max_output);
  if (ours.has_value() != reference.has_value()) {
    return ::testing::AssertionFailure() << "ours " << (ours ? "decodes" : "refuses") << ", libbrotlidec "
                                         << (reference ? "decodes" : "refuses");
  }
  if (ours && *ours != *reference) {
    return ::testing::AssertionFailure() << "different output: " << ours->size() << " and "
                                         << reference->size() << " bytes";
  }
  return ::testing::AssertionSuccess();
}

// The length of a transformed dictionary word.
std::size_t transformed_length(unsigned length, unsigned id) {
  const auto& transform = brotli::detail::kTransforms[id];
  unsigned body = length;
  if (transform.type >= brotli::detail::omit_first(1)) {
    const unsigned omitted = transform.type >= brotli::detail::omit_last(1)
                                 ? transform.type - brotli::detail::omit_last(0)
                                 : transform.type - brotli::detail::omit_first(0);
    body = omitted < length ? length - omitted : 0;
  }
  return transform.prefix.size() + body + transform.suffix.size();
}

TEST(BrotliAgreement, EveryDictionaryTransform) {
  using namespace brotli::detail;
  unsigned checked = 0;
  for (unsigned id = 0; id < kTransformCount; ++id) {
    for (unsigned length = kMinWordLength; length <= kMaxWordLength; ++length) {
      const std::uint32_t words = 1u << kWordCountBits[length];
      for (std::uint32_t index : {0u, words / 3, words - 1}) {
        const std::size_t produced = transformed_length(length, id);
        if (produced == 0) continue;  // a meta-block is never empty
        BitWriter out;
        brotli_test::window_bits(out, 16);
        brotli_test::copy_block(out, true, produced, length, 1 + index + (id << kWordCountBits[length]));
        ASSERT_TRUE(brotli_test::reference_decompress(out.bytes()).has_value())
            << "fixture: transform " << id << " length " << length;
        EXPECT_TRUE(agree(out.bytes())) << "transform " << id << " length " << length << " word " << index;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 7000u);
}

struct Sample {
  std::string name;
  Bytes stream;
};

// Compact streams that between them use most of the format.
std::vector<Sample> samples() {
  using brotli_test::EncoderSettings;
  std::vector<Sample> all;
  auto add = [&](std::string name, const Bytes& input, EncoderSettings settings) {
    all.push_back({std::move(name), brotli_test::compress(input, settings)});
  };
  EncoderSettings text;
  text.quality = 11;
  text.mode = BROTLI_MODE_TEXT;
  add("html q11", brotli_test::html_input(8 * 1024), text);
  add("text q11", brotli_test::text_input(6 * 1024), text);
  EncoderSettings small;
  small.quality = 5;
  small.window_bits = 10;
  add("text q5 w10", brotli_test::text_input(3 * 1024, 4), small);
  EncoderSettings binary;
  binary.quality = 9;
  binary.postfix_bits = 2;
  binary.direct_codes = 8;
  add("binary q9 npostfix", brotli_test::binary_input(6 * 1024), binary);
  EncoderSettings quick;
  quick.quality = 1;
  add("utf8 q1", brotli_test::utf8_input(4 * 1024), quick);
  add("random q1", brotli_test::random_input(1500), quick);
  return all;
}

TEST(BrotliAgreement, EveryTruncationIsRefused) {
  for (const Sample& sample : samples()) {
    ASSERT_TRUE(agree(sample.stream)) << sample.name;
    for (std::size_t size = 0; size < sample.stream.size(); ++size) {
      const Bytes cut(sample.stream.begin(), sample.stream.begin() + static_cast<std::ptrdiff_t>(size));
      ASSERT_FALSE(brotli::decompress(cut).has_value()) << sample.name << " cut to " << size << " bytes";
    }
  }
}

TEST(BrotliAgreement, EveryBitFlip) {
  for (const Sample& sample : samples()) {
    Bytes stream = sample.stream;
    unsigned disagreements = 0;
    for (std::size_t bit = 0; bit < stream.size() * 8; ++bit) {
      stream[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      const auto verdict = agree(stream);
      if (!verdict && ++disagreements <= 5) ADD_FAILURE() << sample.name << " bit " << bit << ": " << verdict.message();
      stream[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
    EXPECT_EQ(disagreements, 0u) << sample.name;
  }
}

TEST(BrotliAgreement, RandomDamage) {
  std::mt19937 random(2024);
  for (const Sample& sample : samples()) {
    for (int round = 0; round < 3000; ++round) {
      Bytes stream = sample.stream;
      const int hits = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < hits; ++i) stream[random() % stream.size()] = static_cast<unsigned char>(random());
      if (random() % 4 == 0) stream.resize(random() % (stream.size() + 1));
      ASSERT_TRUE(agree(stream)) << sample.name << " round " << round;
    }
  }
}

}  // namespace
