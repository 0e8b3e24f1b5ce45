#pragma once
// UTF-8 text that may come from outside: decoded with every invalid
// sequence replaced by U+FFFD (one per maximal invalid subpart).

#include <string>
#include <string_view>

namespace kelbrano::text {

std::string utf8_lossy(std::string_view bytes);

}  // namespace kelbrano::text
