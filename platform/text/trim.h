#pragma once
// The trailing-slash trimmer: a serialised address as the launcher page and
// the desktop marker give it ("https://www.kelbrano.com", "https://example.com/app").

#include <string>
#include <string_view>

namespace text {

// The text with every trailing "/" removed, and nothing else.
inline std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace text
