// URLs as the WHATWG URL Standard parses, serialises and compares them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

struct Origin {
  bool opaque = true;           // tuple origin when false
  std::string scheme;           // tuple only
  std::string host;             // serialised host (ipv6 in brackets)
  HostKind host_kind = HostKind::none;
  uint16_t port = 0;            // explicit port, or the scheme's default
  std::string serialize() const; // "null" when opaque, else scheme://host[:port] (port omitted when default)
};
bool operator==(const Origin&, const Origin&); // opaque never equal
bool operator!=(const Origin&, const Origin&);

namespace detail {
struct UrlFactory;
}

// A parsed URL. It holds its serialisation and the positions of the parts in
// it, so the parts are views into href().
class Url {
 public:
  // parts, WHATWG-internal form
  std::string_view scheme() const;          // "https"
  std::string_view username() const;
  std::string_view password() const;
  std::optional<std::string_view> host() const;  // serialised host; nullopt when the URL has no host
  HostKind host_kind() const;
  std::optional<uint16_t> port() const;     // explicit non-default port, nullopt otherwise
  std::optional<uint16_t> default_port() const; // of the scheme; nullopt for non-special
  std::string_view path() const;            // serialised path (== pathname())
  bool has_opaque_path() const;
  std::optional<std::string_view> query() const;    // without '?'
  std::optional<std::string_view> fragment() const; // without '#'
  const std::string& href() const;          // the full serialisation
  Origin origin() const;
  bool is_special() const;                  // "ftp", "file", "http", "https", "ws" or "wss"
  bool includes_credentials() const;

  // URL API getters (the strings of the JavaScript URL object)
  std::string protocol() const; // "https:"
  std::string host_and_port() const; // JS "host"
  std::string hostname() const;
  std::string port_string() const;
  std::string pathname() const;
  std::string search() const;   // "" or "?..."
  std::string hash() const;     // "" or "#..."

 private:
  friend struct detail::UrlFactory;
  Url() = default;

  std::string_view slice(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  std::string href_;
  // Positions in href_; each part is [begin, end). The query and fragment
  // positions exclude their '?' and '#'.
  uint32_t scheme_end_ = 0;
  uint32_t username_begin_ = 0, username_end_ = 0;
  uint32_t password_begin_ = 0, password_end_ = 0;
  uint32_t host_begin_ = 0, host_end_ = 0;
  uint32_t path_begin_ = 0, path_end_ = 0;
  uint32_t query_begin_ = 0, query_end_ = 0;
  uint32_t fragment_begin_ = 0, fragment_end_ = 0;
  uint16_t port_ = 0;
  uint8_t scheme_type_ = 0;  // detail::SchemeType
  bool has_port_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  HostKind host_kind_ = HostKind::none;
};

// Equality of URLs is equality of their serialisations.
bool operator==(const Url&, const Url&);
bool operator!=(const Url&, const Url&);

struct ParseResult {
  std::optional<Url> url;       // set on success
  std::string error;            // short description on failure, e.g. "invalid host"
  explicit operator bool() const { return url.has_value(); }
};

// The basic URL parser: parses `input` (UTF-8; ill-formed sequences count as
// U+FFFD), resolving it against `base` when given.
ParseResult parse(std::string_view input, const Url* base = nullptr);

}  // namespace url
