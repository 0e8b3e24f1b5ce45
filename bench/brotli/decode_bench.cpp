// Decoding speed of the Brotli decoder against Debian's libbrotlidec, on the
// launcher page (the program's one asset) and on 1 MiB inputs. Figures are
// uncompressed bytes per second.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "brotli/brotli.h"
#include "reference.h"

namespace {

using brotli_test::Bytes;

// The launcher page as the build compresses it; a page of the same size if
// the tree has none.
Bytes launcher_page() {
  std::ifstream file(KELBRANO_LAUNCHER_PAGE, std::ios::binary);
  Bytes page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (page.empty()) page = brotli_test::html_input(8198);
  return page;
}

struct Sample {
  Bytes input;
  Bytes stream;
};

Sample make(Bytes input, int quality, int mode) {
  brotli_test::EncoderSettings settings;
  settings.quality = quality;
  settings.mode = mode;
  settings.window_bits = 22;
  Bytes stream = brotli_test::compress(input, settings);
  return {std::move(input), std::move(stream)};
}

const Sample& sample(int which) {
  static const Sample samples[] = {
      make(launcher_page(), 11, BROTLI_MODE_TEXT),
      make(brotli_test::html_input(1u << 20), 11, BROTLI_MODE_TEXT),
      make(brotli_test::text_input(1u << 20), 5, BROTLI_MODE_GENERIC),
      make(brotli_test::binary_input(1u << 20), 9, BROTLI_MODE_GENERIC),
  };
  return samples[which];
}

const char* const kNames[] = {"launcher page q11", "1 MiB html q11", "1 MiB text q5", "1 MiB binary q9"};

void ours(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto decoded = brotli::decompress(s.stream);
    if (!decoded || decoded->size() != s.input.size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.input.size()));
  state.SetLabel(std::string(kNames[state.range(0)]) + ", " + std::to_string(s.input.size()) + " <- " +
                 std::to_string(s.stream.size()) + " bytes");
}

void libbrotlidec(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Like brotli::decompress, each call makes a new output buffer.
    Bytes out(s.input.size());
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(s.stream.size(), s.stream.data(), &size, out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != s.input.size()) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.input.size()));
  state.SetLabel(kNames[state.range(0)]);
}

BENCHMARK(ours)->DenseRange(0, 3);
BENCHMARK(libbrotlidec)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
