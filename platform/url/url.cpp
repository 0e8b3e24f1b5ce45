#include "url/url.h"

#include "url/scheme.h"

namespace url {
namespace {

std::string port_text(uint16_t port) {
  char buf[6];
  int len = 0;
  char rev[6];
  unsigned v = port;
  do {
    rev[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < len; ++i) buf[i] = rev[len - 1 - i];
  return std::string(buf, static_cast<std::size_t>(len));
}

detail::SchemeType type_of(uint8_t t) { return static_cast<detail::SchemeType>(t); }

}  // namespace

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out;
  out.reserve(scheme.size() + 3 + host.size() + 6);
  out.append(scheme).append("://").append(host);
  if (port != detail::default_port(detail::scheme_type(scheme))) out.append(":").append(port_text(port));
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host_kind == b.host_kind && a.host == b.host && a.port == b.port;
}
bool operator!=(const Origin& a, const Origin& b) { return !(a == b); }

std::string_view Url::scheme() const { return slice(0, scheme_end_); }
std::string_view Url::username() const { return slice(username_begin_, username_end_); }
std::string_view Url::password() const { return slice(password_begin_, password_end_); }

std::optional<std::string_view> Url::host() const {
  if (host_kind_ == HostKind::none) return std::nullopt;
  return slice(host_begin_, host_end_);
}

HostKind Url::host_kind() const { return host_kind_; }

std::optional<uint16_t> Url::port() const {
  if (!has_port_) return std::nullopt;
  return port_;
}

std::optional<uint16_t> Url::default_port() const {
  const int port = detail::default_port(type_of(scheme_type_));
  if (port < 0) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::string_view Url::path() const { return slice(path_begin_, path_end_); }
bool Url::has_opaque_path() const { return opaque_path_; }

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return slice(query_begin_, query_end_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return slice(fragment_begin_, fragment_end_);
}

const std::string& Url::href() const { return href_; }
bool Url::is_special() const { return detail::is_special(type_of(scheme_type_)); }
bool Url::includes_credentials() const { return username_end_ > username_begin_ || password_end_ > password_begin_; }

Origin Url::origin() const {
  Origin origin;
  switch (type_of(scheme_type_)) {
    case detail::SchemeType::http:
    case detail::SchemeType::https:
    case detail::SchemeType::ws:
    case detail::SchemeType::wss:
    case detail::SchemeType::ftp:
      origin.opaque = false;
      origin.scheme.assign(scheme());
      origin.host.assign(slice(host_begin_, host_end_));
      origin.host_kind = host_kind_;
      origin.port = has_port_ ? port_ : static_cast<uint16_t>(detail::default_port(type_of(scheme_type_)));
      return origin;
    case detail::SchemeType::file:
      return origin;  // left opaque
    case detail::SchemeType::other:
      break;
  }
  if (scheme() == "blob") {
    // The origin of the URL that the path holds, when that is an http(s) or
    // file URL (the latter's origin being opaque as well).
    ParseResult inner = parse(path());
    if (inner.url) {
      const std::string_view s = inner.url->scheme();
      if (s == "http" || s == "https" || s == "file") return inner.url->origin();
    }
  }
  return origin;
}

std::string Url::protocol() const { return std::string(slice(0, scheme_end_ + 1)); }

std::string Url::host_and_port() const {
  if (host_kind_ == HostKind::none) return std::string();
  std::string out(slice(host_begin_, host_end_));
  if (has_port_) out.append(":").append(port_text(port_));
  return out;
}

std::string Url::hostname() const {
  if (host_kind_ == HostKind::none) return std::string();
  return std::string(slice(host_begin_, host_end_));
}

std::string Url::port_string() const { return has_port_ ? port_text(port_) : std::string(); }
std::string Url::pathname() const { return std::string(path()); }

std::string Url::search() const {
  if (!has_query_ || query_end_ == query_begin_) return std::string();
  return std::string(slice(query_begin_ - 1, query_end_));
}

std::string Url::hash() const {
  if (!has_fragment_ || fragment_end_ == fragment_begin_) return std::string();
  return std::string(slice(fragment_begin_ - 1, fragment_end_));
}

bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }
bool operator!=(const Url& a, const Url& b) { return !(a == b); }

}  // namespace url
