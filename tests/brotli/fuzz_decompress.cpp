// libFuzzer target of the Brotli decoder.
//
// Input starting with 'R': the rest is compressed by libbrotlienc (quality and
// window from the next byte) and must decode to itself.
// Any other input is a stream: the decoder and libbrotlidec must both refuse
// it, or both decode it to the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "brotli/brotli.h"
#include "reference.h"

namespace {

constexpr std::size_t kMaxOutput = 4u << 20;  // keeps every run short

[[noreturn]] void fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "brotli_fuzz: %s (input of %zu bytes)\n", what, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 'R') {
    const std::span<const unsigned char> input(data + 2, size - 2);
    brotli_test::EncoderSettings settings;
    settings.quality = data[1] % 10;
    settings.window_bits = 10 + (data[1] / 10) % 15;
    const brotli_test::Bytes stream = brotli_test::compress(input, settings);
    const auto decoded = brotli::decompress(stream);
    if (!decoded) fail("refused a stream of libbrotlienc", size);
    if (!std::equal(decoded->begin(), decoded->end(), input.begin(), input.end())) {
      fail("decoded a stream of libbrotlienc wrongly", size);
    }
    return 0;
  }

  const std::span<const unsigned char> stream(data, size);
  const auto ours = brotli::decompress(stream, kMaxOutput);
  const auto reference = brotli_test::reference_decompress(stream, kMaxOutput);
  if (ours.has_value() != reference.has_value()) {
    fail(ours ? "decoded a stream that libbrotlidec refuses" : "refused a stream that libbrotlidec decodes", size);
  }
  if (ours && *ours != *reference) fail("decoded differently from libbrotlidec", size);
  return 0;
}
