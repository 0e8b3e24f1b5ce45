// The special schemes and their default ports (internal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace url::detail {

enum class SchemeType : uint8_t { other, http, https, ws, wss, ftp, file };

inline SchemeType scheme_type(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeType::ws;
      break;
    case 3:
      if (scheme == "wss") return SchemeType::wss;
      if (scheme == "ftp") return SchemeType::ftp;
      break;
    case 4:
      if (scheme == "http") return SchemeType::http;
      if (scheme == "file") return SchemeType::file;
      break;
    case 5:
      if (scheme == "https") return SchemeType::https;
      break;
    default:
      break;
  }
  return SchemeType::other;
}

inline bool is_special(SchemeType t) { return t != SchemeType::other; }

// The default port of a special scheme; -1 when it has none.
inline int default_port(SchemeType t) {
  switch (t) {
    case SchemeType::http:
    case SchemeType::ws:
      return 80;
    case SchemeType::https:
    case SchemeType::wss:
      return 443;
    case SchemeType::ftp:
      return 21;
    default:
      return -1;
  }
}

}  // namespace url::detail
