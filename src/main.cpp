// Kelbrano Desktop: the Kelbrano site in a window of its own.

#include <iostream>

#include "lib/startup.h"

#ifdef _WIN32
int wmain() { return kelbrano::start(shell::native_platform(), std::cerr); }
#else
int main() { return kelbrano::start(shell::native_platform(), std::cerr); }
#endif
