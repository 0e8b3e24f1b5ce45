#pragma once
// The settings CMake generates for one build (kelbrano_settings in
// cmake/KelbranoApp.cmake): the program's main reads them, and so do the
// mains of the tests and benchmarks that need a build's real asset table.
// Nothing else does; the rest of the code is handed them as values.

#include "config/build_settings.h"

namespace kelbrano::generated {

// The asset table of this build (kelbrano-asset-compiler).
config::AssetTable asset_table();
// The site address, hosts and identifier of this build, with its asset table.
config::BuildSettings build_settings();

}  // namespace kelbrano::generated
