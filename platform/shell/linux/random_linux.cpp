// Random bytes on Linux: getrandom(2) on the kernel's urandom pool, which
// blocks only until the pool has been initialised once after boot.

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "shell/random.h"

namespace shell {

bool fill_random(void* buffer, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= std::size_t(got);
  }
  return true;
}

}  // namespace shell
