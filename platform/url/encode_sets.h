// The percent-encode sets as one lookup table (internal).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/percent_encoding.h"

namespace url::detail {

constexpr uint8_t encode_bit(EncodeSet s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }

// One bit per set for each byte.
constexpr std::array<uint8_t, 256> make_encode_table() {
  std::array<uint8_t, 256> t{};
  auto add = [&t](uint8_t sets, std::string_view chars) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= sets;
  };
  for (unsigned c = 0; c < 256; ++c)
    if (c < 0x20 || c > 0x7E) t[c] = 0xFF;  // the C0 control set is in every set
  const uint8_t form = encode_bit(EncodeSet::form_urlencoded);
  const uint8_t component = form | encode_bit(EncodeSet::component);
  const uint8_t userinfo = component | encode_bit(EncodeSet::userinfo);
  const uint8_t path = userinfo | encode_bit(EncodeSet::path);
  const uint8_t query = path | encode_bit(EncodeSet::query) | encode_bit(EncodeSet::special_query);
  add(encode_bit(EncodeSet::fragment), " \"<>`");
  add(query, " \"#<>");
  add(encode_bit(EncodeSet::special_query) | form, "'");
  add(path, "?^`{}");
  add(userinfo, "/:;=@[\\]|");
  add(component, "$%&+,");
  add(form, "!()~");
  return t;
}

inline constexpr std::array<uint8_t, 256> kEncodeTable = make_encode_table();

inline constexpr char kUpperHex[] = "0123456789ABCDEF";

inline void append_percent_encoded_byte(std::string& out, unsigned char b) {
  const char buf[3] = {'%', kUpperHex[b >> 4], kUpperHex[b & 15]};
  out.append(buf, 3);
}

// Appends `s` with the bytes in `set` percent-encoded, byte by byte: for
// well-formed UTF-8 that is encoding each character's UTF-8 bytes.
inline void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  const uint8_t mask = encode_bit(set);
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* q = p;
    while (q < end && (kEncodeTable[static_cast<unsigned char>(*q)] & mask) == 0) ++q;
    out.append(p, static_cast<std::size_t>(q - p));
    for (; q < end && (kEncodeTable[static_cast<unsigned char>(*q)] & mask) != 0; ++q)
      append_percent_encoded_byte(out, static_cast<unsigned char>(*q));
    p = q;
  }
}

}  // namespace url::detail
