// Reading the web-platform-tests URL data files.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wpt {

// The folder with the data files: $KELBRANO_URL_TESTDATA, else the build's.
inline std::string testdata_dir() {
  if (const char* env = std::getenv("KELBRANO_URL_TESTDATA"); env != nullptr && *env != '\0') return env;
#ifdef URL_TESTDATA_DIR
  return URL_TESTDATA_DIR;
#else
  return ".";
#endif
}

// JavaScript hands the URL parser scalar values only, so a lone surrogate in
// the data stands for U+FFFD. The JSON reader rejects lone surrogates; write
// them as U+FFFD before parsing.
inline std::string replace_lone_surrogates(std::string_view text) {
  auto hex4 = [&](std::size_t i, unsigned& v) {
    if (i + 4 > text.size()) return false;
    v = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
      const char c = text[k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    unsigned v = 0;
    if (text[i + 1] != 'u' || !hex4(i + 2, v)) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      unsigned low = 0;
      if (i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(i + 8, low) && low >= 0xDC00 &&
          low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      out.append("\\ufffd");
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out.append("\\ufffd");
    } else {
      out.append(text.substr(i, 6));
    }
    i += 6;
  }
  return out;
}

inline nlohmann::json load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::stringstream ss;
  ss << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
}

// A string written as a JSON literal, so control characters show.
inline std::string quoted(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace wpt
