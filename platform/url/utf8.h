// UTF-8 checks shared by the parser and the encoders (internal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace url::detail {

struct Utf8Step {
  std::size_t length;  // bytes taken
  bool valid;          // false: those bytes stand for one U+FFFD
};

// One step of a UTF-8 decoder at s[i] (i < s.size()). An invalid sequence takes
// its maximal valid prefix (at least one byte), so each ill-formed subsequence
// becomes exactly one U+FFFD, as the WHATWG Encoding Standard decodes.
inline Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true};
  std::size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lower || b > upper) return {k, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {need + 1, true};
}

inline bool is_ascii(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step st = utf8_step(s, i);
    if (!st.valid) return false;
    i += st.length;
  }
  return true;
}

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Appends s with every ill-formed subsequence replaced by U+FFFD.
inline void append_well_formed(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    const Utf8Step st = utf8_step(s, i);
    if (st.valid)
      out.append(s.substr(i, st.length));
    else
      out.append(kReplacementUtf8);
    i += st.length;
  }
}

}  // namespace url::detail
