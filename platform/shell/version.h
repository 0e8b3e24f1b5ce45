#pragma once
// The application shell's own version, reported to local pages by the
// "app" command group's "shell_version" query: the project's version.

#include <string_view>

#include "project_version.h"

namespace shell {

inline constexpr std::string_view shell_version = KELBRANO_VERSION;

}  // namespace shell
