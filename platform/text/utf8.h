#pragma once
// The one UTF-8 / UTF-16 codec of the URL library, the shell and the
// program, for text that may come from outside: every maximal subpart of an
// ill-formed UTF-8 sequence, and every unpaired surrogate, becomes one
// U+FFFD (the replacement practice of the WHATWG Encoding Standard's
// decoders).

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t replacement_character = 0xFFFD;
inline constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

struct Utf8Step {
  std::size_t length;   // bytes taken, at least one
  bool valid;           // false: those bytes stand for one U+FFFD
  char32_t code_point;  // what they encode; U+FFFD when not valid
};

// One step of a UTF-8 decoder at bytes[i] (i < bytes.size()). An ill-formed
// sequence takes its maximal subpart: a byte that cannot start a sequence
// alone, or the bytes of a sequence cut short by a byte out of range (which
// the next step reads afresh) or by the end of the input.
inline Utf8Step utf8_step(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x80) return {1, true, char32_t(lead)};
  std::size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;  // no overlong forms
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;  // no overlong forms
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, replacement_character};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= bytes.size()) return {k, false, replacement_character};
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if (b < lower || b > upper) return {k, false, replacement_character};
    cp = (cp << 6) | (b & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return {need + 1, true, cp};
}

inline bool is_ascii(std::string_view bytes) {
  for (char ch : bytes)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Appends the code point (a Unicode scalar value) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);
// Appends the bytes with every ill-formed subsequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
// Valid UTF-8 for the bytes.
std::string utf8_lossy(std::string_view bytes);
// UTF-16 to UTF-8.
std::string utf8_from_utf16(std::u16string_view text);
// UTF-8 to UTF-16.
std::u16string utf16_from_utf8(std::string_view text);

#ifdef _WIN32
// Windows' wide strings are UTF-16.
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);
#endif

}  // namespace text
