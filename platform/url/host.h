// The host parser and serialisers (internal).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

// Parses `input` (well-formed UTF-8, the host text of a URL) and writes the
// serialised host to `out`. `is_opaque` is true for URLs that are not special.
// Returns nullptr on success, else a short description of the failure.
const char* parse_host(std::string_view input, bool is_opaque, std::string& out, HostKind& kind);

std::optional<uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);
bool ends_in_a_number(std::string_view domain);
void serialize_ipv4(std::string& out, uint32_t address);
void serialize_ipv6(std::string& out, const std::array<uint16_t, 8>& address);  // without brackets

}  // namespace url::detail
