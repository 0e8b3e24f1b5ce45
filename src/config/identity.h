#pragma once
// What the application is: fixed values carried in the executable.

#include <string_view>

#include "config/build_settings.h"
#include "project_version.h"

namespace kelbrano::config {

inline constexpr std::string_view product_name = "Kelbrano";
inline constexpr std::string_view version = KELBRANO_VERSION;
inline constexpr std::string_view package_name = "kelbrano-desktop";
inline constexpr std::string_view package_description = "Kelbrano desktop app";
inline constexpr std::string_view package_authors = "Kelbrano";

// The application identifier; names the per-user folders and the
// single-instance objects.
inline std::string_view identifier() { return build::identifier; }

}  // namespace kelbrano::config
