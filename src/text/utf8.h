#pragma once
// Text that may come from outside, between UTF-8 and UTF-16: every maximal
// subpart of an ill-formed UTF-8 sequence, and every unpaired surrogate,
// becomes one U+FFFD (the WHATWG decoders' replacement practice).

#include <string>
#include <string_view>

namespace kelbrano::text {

// Valid UTF-8 for the bytes.
std::string utf8_lossy(std::string_view bytes);
// UTF-16 to UTF-8.
std::string utf8_from_utf16(std::u16string_view text);
// UTF-8 to UTF-16.
std::u16string utf16_from_utf8(std::string_view text);

#ifdef _WIN32
// Windows' wide strings are UTF-16.
inline std::wstring wide_from_utf8(std::string_view text) {
  const std::u16string u16 = utf16_from_utf8(text);
  return std::wstring(u16.begin(), u16.end());
}
#endif

}  // namespace kelbrano::text
