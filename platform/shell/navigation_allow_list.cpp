#include "shell/navigation_allow_list.h"

#include <string_view>

namespace shell {

namespace {

bool admits_as_is(const NavigationAllowList& list, const url::Url& address) {
  for (const auto& scheme : list.schemes)
    if (address.scheme() == scheme) return true;
  const auto host = address.host();
  if (!host) return false;
  const uint16_t port = address.port().value_or(address.default_port().value_or(0));
  for (const auto& origin : list.origins) {
    if (address.scheme() != origin.scheme || *host != origin.host) continue;
    if (!origin.port || *origin.port == port) return true;
  }
  return false;
}

bool is_wrapping(const NavigationAllowList& list, std::string_view scheme) {
  for (const auto& wrapping : list.wrapping_schemes)
    if (scheme == wrapping) return true;
  return false;
}

// The url-filter dialect: ASCII only; every character outside [A-Za-z0-9]
// is escaped.
std::string regex_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<uint16_t> default_port(const std::string& scheme) {
  url::ParseResult probe = url::parse(scheme + "://h/");
  return probe ? probe.url->default_port() : std::nullopt;
}

std::string top_frame_rule(std::string_view filter, std::string_view action) {
  return "{\"trigger\":{\"url-filter\":" + json_string(filter) +
         ",\"url-filter-is-case-sensitive\":true,\"resource-type\":[\"document\"],"
         "\"load-context\":[\"top-frame\"]},\"action\":{\"type\":\"" +
         std::string(action) + "\"}}";
}

}  // namespace

bool NavigationAllowList::admits(const url::Url& address) const {
  if (admits_as_is(*this, address)) return true;
  if (!is_wrapping(*this, address.scheme())) return false;
  url::ParseResult inner = url::parse(address.path());
  return inner && !is_wrapping(*this, inner.url->scheme()) && admits_as_is(*this, *inner.url);
}

std::string content_rules_json(const NavigationAllowList& list) {
  std::string json = "[" + top_frame_rule(".*", "block");
  // Each pattern admits the address itself, and the addresses of the
  // wrapping schemes that hold it.
  auto allow = [&](const std::string& pattern) {
    json += "," + top_frame_rule("^" + pattern, "ignore-previous-rules");
    for (const auto& wrapping : list.wrapping_schemes)
      json += "," + top_frame_rule("^" + regex_literal(wrapping) + ":" + pattern, "ignore-previous-rules");
  };
  for (const auto& scheme : list.schemes) allow(regex_literal(scheme) + ":");
  for (const auto& origin : list.origins) {
    // A user name and password may come before the host; the serialiser
    // escapes every "@", "/", "?" and "#" inside them.
    std::string pattern = regex_literal(origin.scheme) + "://([^/?#@]*@)?" + regex_literal(origin.host);
    if (!origin.port) {
      pattern += "(:[0-9]+)?";
    } else if (origin.port != default_port(origin.scheme)) {
      pattern += ":" + std::to_string(*origin.port);
    }
    // The origin ends here: "http://site@foreign/" must not pass.
    pattern += "[/?#]";
    allow(pattern);
  }
  return json + "]";
}

}  // namespace shell
