#include "url/percent_encoding.h"

#include "url/encode_sets.h"
#include "text/utf8.h"

namespace url {
namespace {

using detail::encode_bit;
using detail::kEncodeTable;

inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kEncodeTable[byte] & encode_bit(set)) != 0; }

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set, bool space_as_plus) {
  const uint8_t mask = encode_bit(set);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      if (space_as_plus && b == ' ')
        out.push_back('+');
      else if (kEncodeTable[b] & mask)
        detail::append_percent_encoded_byte(out, b);
      else
        out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const text::Utf8Step st = text::utf8_step(utf8, i);
    const std::string_view bytes = st.valid ? utf8.substr(i, st.length) : text::replacement_utf8;
    for (char ch : bytes) detail::append_percent_encoded_byte(out, static_cast<unsigned char>(ch));
    i += st.length;
  }
}

std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_append(out, utf8, set, space_as_plus);
  return out;
}

void percent_decode_append(std::string& out, std::string_view input) {
  const std::size_t n = input.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (input[i] == '%' && i + 2 < n) {
      const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  percent_decode_append(out, input);
  return out;
}

}  // namespace url
