// Percent-encoding and percent-decoding as URLs use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace url {

// The sets of code points that are percent-encoded in the parts of a URL.
// Every set holds the C0 controls and every code point above U+007E, so every
// byte of a multi-byte UTF-8 sequence is encoded.
enum class EncodeSet : uint8_t {
  c0_control,      // opaque paths, opaque hosts
  fragment,        // fragments
  query,           // queries of non-special URLs
  special_query,   // queries of special URLs
  path,            // path segments
  userinfo,        // user names and passwords
  component,       // like JavaScript's encodeURIComponent()
  form_urlencoded  // application/x-www-form-urlencoded
};

// True when the byte is in the set.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `utf8` to `out`, each byte in `set` written as "%XX" (upper-case hex).
// The input is taken as UTF-8; a byte that is not part of a valid sequence is
// written as the encoding of U+FFFD. With `space_as_plus`, U+0020 becomes "+".
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view utf8, EncodeSet set, bool space_as_plus = false);

// Replaces each "%XX" (two hex digits) with the byte it stands for; other bytes,
// including a "%" not followed by two hex digits, are kept.
void percent_decode_append(std::string& out, std::string_view input);
std::string percent_decode(std::string_view input);

}  // namespace url
