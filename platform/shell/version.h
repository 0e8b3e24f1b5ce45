#pragma once
// The application shell's own version, reported to local pages by the
// "app" command group's "shell_version" query.

#include <string_view>

namespace shell {

inline constexpr std::string_view shell_version = "0.1.0";

}  // namespace shell
