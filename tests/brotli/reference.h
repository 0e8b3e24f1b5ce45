// Test helpers around Debian's libbrotli, the reference the decoder is checked
// against, and inputs of different character to compress with it.
#pragma once

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bit_writer.h"

namespace brotli_test {

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct EncoderSettings {
  int quality = 11;
  int window_bits = 22;
  int mode = BROTLI_MODE_GENERIC;
  int block_bits = 0;  // 0: the encoder's choice
  int postfix_bits = -1;
  int direct_codes = -1;
  bool literal_context_modeling = true;
};

inline Bytes compress(std::span<const unsigned char> input, const EncoderSettings& settings) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(settings.quality));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(settings.window_bits));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_MODE, static_cast<std::uint32_t>(settings.mode));
  if (settings.block_bits != 0) {
    BrotliEncoderSetParameter(state, BROTLI_PARAM_LGBLOCK, static_cast<std::uint32_t>(settings.block_bits));
  }
  if (settings.postfix_bits >= 0) {
    BrotliEncoderSetParameter(state, BROTLI_PARAM_NPOSTFIX, static_cast<std::uint32_t>(settings.postfix_bits));
    BrotliEncoderSetParameter(state, BROTLI_PARAM_NDIRECT, static_cast<std::uint32_t>(settings.direct_codes));
  }
  BrotliEncoderSetParameter(state, BROTLI_PARAM_DISABLE_LITERAL_CONTEXT_MODELING,
                            settings.literal_context_modeling ? 0 : 1);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(input.size()));

  Bytes out;
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    if (!BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in,
                                     &available_out, &next_out, nullptr)) {
      out.clear();
      break;
    }
    out.insert(out.end(), buffer, next_out);
    if (BrotliEncoderIsFinished(state)) break;
  }
  BrotliEncoderDestroyInstance(state);
  return out;
}

inline Bytes compress(std::span<const unsigned char> input, int quality, int window_bits) {
  EncoderSettings settings;
  settings.quality = quality;
  settings.window_bits = window_bits;
  return compress(input, settings);
}

// libbrotlidec's verdict on a stream, under the same terms as
// brotli::decompress: the input must be exactly one stream, and the output no
// longer than max_output.
inline std::optional<Bytes> reference_decompress(std::span<const unsigned char> stream,
                                                 std::size_t max_output = 64u << 20) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::optional<Bytes> result;
  Bytes out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult status = BrotliDecoderDecompressStream(
        state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (out.size() > max_output) break;
    if (status == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in == 0) result = std::move(out);
      break;
    }
    if (status != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
  }
  BrotliDecoderDestroyInstance(state);
  return result;
}

// Inputs of different character.
inline Bytes text_input(std::size_t size, std::uint32_t seed = 1) {
  static const char* const kWords[] = {
      "the",   "of",    "time",     "people", "year",   "Kelbrano", "window", "life",
      "world", "house", "question", "during", "number", "system",   "page",   "desktop",
      "with",  "from",  "about",    "would",  "there",  "their",    "which",  "launcher"};
  static const char* const kGlue[] = {" ", " ", " ", ", ", ". ", ".\n", "; ", " (", ") ", "\n\n"};
  std::mt19937 random(seed);
  std::string text;
  bool capital = true;
  while (text.size() < size) {
    std::string word = kWords[random() % std::size(kWords)];
    if (capital) word[0] = static_cast<char>(word[0] & ~0x20);
    text += word;
    const char* glue = kGlue[random() % std::size(kGlue)];
    text += glue;
    capital = glue[0] == '.';
  }
  text.resize(size);
  return bytes_of(text);
}

inline Bytes html_input(std::size_t size) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Kelbrano</title>\n<style>\nbody { margin: 0; font-family: system-ui, sans-serif; }\n"
      ".status { display: flex; align-items: center; justify-content: center; }\n</style>\n"
      "</head>\n<body>\n";
  for (unsigned i = 0; html.size() < size; ++i) {
    html += "<div class=\"row row-" + std::to_string(i % 7) + "\" id=\"item" + std::to_string(i) +
            "\"><a href=\"https://www.kelbrano.com/page/" + std::to_string(i * 31 % 1000) +
            "\">Item " + std::to_string(i) + "</a><span class=\"status\">ready</span></div>\n";
    if (i % 9 == 0) {
      html += "<script>document.getElementById('item" + std::to_string(i) +
              "').addEventListener('click', function () { window.location.reload(); });</script>\n";
    }
  }
  html.resize(size);
  return bytes_of(html);
}

// Little-endian records and signed samples.
inline Bytes binary_input(std::size_t size) {
  Bytes data;
  std::mt19937 random(7);
  std::int32_t sample = 0;
  while (data.size() < size) {
    sample += static_cast<std::int32_t>(random() % 201) - 100;
    const auto value = static_cast<std::uint32_t>(sample);
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    data.push_back(static_cast<unsigned char>(random() % 4));
    data.push_back(0);
  }
  data.resize(size);
  return data;
}

inline Bytes repetitive_input(std::size_t size) {
  Bytes data;
  std::mt19937 random(3);
  while (data.size() < size) {
    const std::size_t run = 1 + random() % 3000;
    switch (random() % 3) {
      case 0: data.insert(data.end(), run, 0); break;
      case 1: {
        const std::size_t period = 1 + random() % 7;
        for (std::size_t i = 0; i < run; ++i) data.push_back(static_cast<unsigned char>('a' + i % period));
        break;
      }
      default: {
        // A copy of something earlier, far back when there is room.
        if (data.size() > run) {
          const std::size_t from = random() % (data.size() - run);
          for (std::size_t i = 0; i < run; ++i) data.push_back(data[from + i]);
        }
        break;
      }
    }
  }
  data.resize(size);
  return data;
}

inline Bytes random_input(std::size_t size, std::uint32_t seed = 11) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (auto& byte : data) byte = static_cast<unsigned char>(random());
  return data;
}

inline Bytes utf8_input(std::size_t size) {
  static const char* const kWords[] = {"привет", "мир", "окно", "日本語", "テキスト", "Größe",
                                        "über",   "ÉTÉ", "naïve", "κόσμος", "ελληνικά", "ação"};
  std::mt19937 random(5);
  std::string text;
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += random() % 5 == 0 ? ". " : " ";
  }
  text.resize(size);
  return bytes_of(text);
}

}  // namespace brotli_test
