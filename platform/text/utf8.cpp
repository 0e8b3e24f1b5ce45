#include "text/utf8.h"

namespace text {

namespace {

// UTF-16 code units of any 16-bit character type to UTF-8.
template <class Unit>
std::string utf8_from_units(std::basic_string_view<Unit> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = char16_t(units[i]);
    const char32_t next = i + 1 < units.size() ? char16_t(units[i + 1]) : 0;
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// UTF-8 to UTF-16 code units of the string's character type.
template <class String>
String units_from_utf8(std::string_view bytes) {
  using Unit = typename String::value_type;
  String out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    const char32_t cp = step.code_point;
    if (cp < 0x10000) {
      out += Unit(cp);
    } else {
      out += Unit(0xD800 + ((cp - 0x10000) >> 10));
      out += Unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += step.length;
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(bytes, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    const Utf8Step step = utf8_step(bytes, i);
    if (step.valid)
      out.append(bytes.substr(i, step.length));
    else
      out.append(replacement_utf8);
    i += step.length;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) { return utf8_from_units(text); }

std::u16string utf16_from_utf8(std::string_view text) { return units_from_utf8<std::u16string>(text); }

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 code units");

std::wstring wide_from_utf8(std::string_view text) { return units_from_utf8<std::wstring>(text); }

std::string utf8_from_wide(std::wstring_view text) { return utf8_from_units(text); }
#endif

}  // namespace text
