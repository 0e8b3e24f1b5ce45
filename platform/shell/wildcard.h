#pragma once
// Wildcard patterns of the permitted-command table: "*" stands for any run of
// characters (also none), "?" for exactly one; every other character stands
// for itself, compared byte for byte.

#include <string_view>

namespace shell {

bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace shell
