#pragma once
// Bytes from the operating system's cryptographically secure random source.
// One small file a platform: linux/random_linux.cpp (getrandom), win32/random_win32.cpp
// (RtlGenRandom).

#include <cstddef>

namespace shell {

// Fills buffer with size random bytes; false when the system could not give
// them (the buffer's content is then unspecified and must not be used).
bool fill_random(void* buffer, std::size_t size);

}  // namespace shell
