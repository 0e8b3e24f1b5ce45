// Kelbrano Desktop: the Kelbrano site in a window of its own. The one place
// that reads the settings generated for this build; start-up is handed them.

#include <iostream>

#include "config/generated_settings.h"
#include "lib/startup.h"

namespace {

int run() {
  return kelbrano::start(shell::native_platform(), std::cerr,
                         kelbrano::default_startup_parts(kelbrano::generated::build_settings()));
}

}  // namespace

#ifdef _WIN32
int wmain() { return run(); }
#else
int main() { return run(); }
#endif
