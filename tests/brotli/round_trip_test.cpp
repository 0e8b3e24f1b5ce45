// Streams made by Debian's libbrotlienc decode to their input, at every
// quality and window size and with the encoder's other choices varied.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "brotli/brotli.h"
#include "reference.h"

namespace {

using brotli_test::Bytes;
using brotli_test::EncoderSettings;

struct Input {
  std::string name;
  Bytes data;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"text", brotli_test::text_input(64 * 1024)},
      {"html", brotli_test::html_input(24 * 1024)},
      {"utf8", brotli_test::utf8_input(20 * 1024)},
      {"binary", brotli_test::binary_input(32 * 1024)},
      {"repetitive", brotli_test::repetitive_input(96 * 1024)},
      {"random", brotli_test::random_input(20 * 1024)},
  };
  return all;
}

struct Case {
  const Bytes* input;
  EncoderSettings settings;
  std::string what;
};

// Compresses every case (on all cores: the encoder is the slow part), then
// decodes each stream and compares it with its input.
void expect_round_trips(const std::vector<Case>& cases) {
  std::vector<Bytes> streams(cases.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  for (unsigned i = 0; i < count; ++i) {
    workers.emplace_back([&] {
      for (std::size_t job; (job = next++) < cases.size();) {
        streams[job] = brotli_test::compress(*cases[job].input, cases[job].settings);
      }
    });
  }
  for (auto& worker : workers) worker.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_FALSE(streams[i].empty()) << c.what;
    const auto decoded = brotli::decompress(streams[i]);
    ASSERT_TRUE(decoded.has_value()) << c.what << ": refused a valid stream of " << streams[i].size() << " bytes";
    EXPECT_TRUE(*decoded == *c.input) << c.what << ": decoded " << decoded->size() << " bytes, expected "
                                      << c.input->size();
  }
}

TEST(BrotliRoundTrip, EveryQualityAndWindow) {
  std::vector<Case> cases;
  for (const Input& input : inputs()) {
    for (int quality = 0; quality <= 11; ++quality) {
      for (int window = 10; window <= 24; ++window) {
        EncoderSettings settings;
        settings.quality = quality;
        settings.window_bits = window;
        settings.mode = input.name == "text" || input.name == "html" ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC;
        cases.push_back({&input.data, settings,
                         input.name + " q" + std::to_string(quality) + " w" + std::to_string(window)});
      }
    }
  }
  expect_round_trips(cases);
}

// Several megabytes: many meta-blocks, distances across meta-blocks and, with
// small windows, the window limit between back-references and the dictionary.
TEST(BrotliRoundTrip, LargeMixedInput) {
  Bytes input;
  for (int part = 0; input.size() < (5u << 20); ++part) {
    const Bytes piece = part % 4 == 0   ? brotli_test::text_input(400 * 1024, part)
                        : part % 4 == 1 ? brotli_test::binary_input(300 * 1024)
                        : part % 4 == 2 ? brotli_test::random_input(200 * 1024, part)
                                        : brotli_test::html_input(300 * 1024);
    input.insert(input.end(), piece.begin(), piece.end());
  }
  std::vector<Case> cases;
  for (int quality : {0, 1, 3, 6, 9}) {
    for (int window : {10, 16, 24}) {
      EncoderSettings settings;
      settings.quality = quality;
      settings.window_bits = window;
      cases.push_back({&input, settings, "large q" + std::to_string(quality) + " w" + std::to_string(window)});
    }
  }
  expect_round_trips(cases);
}

// The encoder's other parameters reach parts of the format that its defaults
// rarely use: distance postfix bits and direct distance codes (which the
// encoder takes from qualities 4 to 9), font and text context modes, block
// sizes, literals without context modeling.
TEST(BrotliRoundTrip, EncoderChoices) {
  const Bytes text = brotli_test::text_input(64 * 1024, 9);
  const Bytes binary = brotli_test::binary_input(64 * 1024);
  std::vector<Case> cases;
  for (int postfix = 0; postfix <= 3; ++postfix) {
    for (int direct : {0, 4, 15}) {
      for (int quality : {4, 9}) {
        EncoderSettings settings;
        settings.quality = quality;
        settings.postfix_bits = postfix;
        settings.direct_codes = direct << postfix;
        const std::string what = "npostfix " + std::to_string(postfix) + " ndirect " +
                                 std::to_string(direct << postfix) + " q" + std::to_string(quality);
        cases.push_back({&binary, settings, "binary " + what});
        cases.push_back({&text, settings, "text " + what});
      }
    }
  }
  for (int mode : {BROTLI_MODE_GENERIC, BROTLI_MODE_TEXT, BROTLI_MODE_FONT}) {
    for (int block_bits : {16, 18, 24}) {
      for (bool modeling : {true, false}) {
        EncoderSettings settings;
        settings.quality = 9;
        settings.mode = mode;
        settings.block_bits = block_bits;
        settings.literal_context_modeling = modeling;
        const std::string what = "mode " + std::to_string(mode) + " lgblock " + std::to_string(block_bits) +
                                 (modeling ? "" : " no context modeling");
        cases.push_back({&binary, settings, "binary " + what});
        cases.push_back({&text, settings, "text " + what});
      }
    }
  }
  expect_round_trips(cases);
}

}  // namespace
