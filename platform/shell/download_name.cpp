#include "shell/download_name.h"

#include <cstdint>

namespace shell {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  std::size_t n = 0;
  uint32_t cp = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) { n = 2; cp = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) { n = 3; cp = lead & 0x0F; }
  else if (lead >= 0xF0 && lead <= 0xF4) { n = 4; cp = lead & 0x07; }
  else return 0;
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (overlong || surrogate || cp > 0x10FFFF) return 0;
  // C1 controls and the Unicode line and paragraph separators.
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return 0;
  return n;
}

// The byte length of the longest prefix of text within limit bytes that
// ends at a character boundary (text is valid UTF-8).
std::size_t prefix_within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Where the last extension starts (its dot), or npos: a dot at the start
// or at the end makes no extension.
std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  std::string name;
  for (std::size_t i = 0; i < suggested.size();) {
    const char c = suggested[i];
    const std::size_t n = utf8_length(suggested, i);
    if (n == 0) {
      name += '_';
      ++i;
    } else if (n == 1 && (c == '/' || c == '\\' || static_cast<uint8_t>(c) < 0x20 || c == 0x7F)) {
      name += '_';
      ++i;
    } else {
      name.append(suggested.substr(i, n));
      i += n;
    }
  }
  const std::size_t first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();

  if (name.size() > max_download_name_bytes) {
    constexpr std::size_t max_extension = 16;
    const std::size_t dot = extension_start(name);
    const std::string extension =
        dot != std::string::npos && name.size() - dot <= max_extension ? name.substr(dot) : "";
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    std::string cut(stem.substr(0, prefix_within(stem, max_download_name_bytes - extension.size())));
    while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
    name = cut + extension;
  }
  return name.empty() ? "download" : name;
}

std::string numbered_download_name(std::string_view safe_name, unsigned n) {
  if (n == 0) return std::string(safe_name);
  const std::size_t dot = extension_start(safe_name);
  const std::string number = " (" + std::to_string(n) + ")";
  if (dot == std::string_view::npos) return std::string(safe_name) + number;
  return std::string(safe_name.substr(0, dot)) + number + std::string(safe_name.substr(dot));
}

}  // namespace shell
