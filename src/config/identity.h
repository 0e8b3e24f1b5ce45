#pragma once
// What the application is: fixed values carried in the executable. The
// identifier is a build setting (config/build_settings.h).

#include <string_view>

#include "project_version.h"

namespace kelbrano::config {

inline constexpr std::string_view product_name = "Kelbrano";
inline constexpr std::string_view version = KELBRANO_VERSION;
inline constexpr std::string_view package_name = "kelbrano-desktop";
inline constexpr std::string_view package_description = "Kelbrano desktop app";
inline constexpr std::string_view package_authors = "Kelbrano";

}  // namespace kelbrano::config
