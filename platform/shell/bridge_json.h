#pragma once
// The bridge's reader of what pages send (request bodies, channel messages):
// one JSON object (RFC 8259) taken apart into its top-level members, each
// value kept as the text the page sent. It never recurses and never builds a
// tree, so a page's input costs time linear in its length and no stack: a
// nesting deeper than json_max_depth is refused, not followed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Objects and arrays open at once, the outer object counting as one.
inline constexpr std::size_t json_max_depth = 64;

struct JsonMember {
  std::string name;        // decoded
  std::string_view value;  // the value's JSON text, without surrounding whitespace
};

// The members of `text` in their order, or nullopt unless `text` is exactly
// one JSON object, with optional whitespace around it: well-formed UTF-8,
// no lone surrogate escapes, nesting within json_max_depth.
std::optional<std::vector<JsonMember>> json_object_members(std::string_view text);

// The one member of that name, or nullptr when there is none. `*repeated` is
// set when the name occurs more than once (a reader should then trust none).
const JsonMember* json_find(const std::vector<JsonMember>& members, std::string_view name, bool* repeated);

// Values of members, from their JSON text: a string's decoded content; an
// integer in 0 .. 2^64-1 written without fraction or exponent.
std::optional<std::string> json_string_value(std::string_view value);
std::optional<std::uint64_t> json_unsigned_value(std::string_view value);
inline bool json_is_object(std::string_view value) { return !value.empty() && value.front() == '{'; }

}  // namespace shell
