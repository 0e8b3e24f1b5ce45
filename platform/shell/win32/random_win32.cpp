// Random bytes on Windows: RtlGenRandom (SystemFunction036 of advapi32), the
// system's CSPRNG, which takes at most ULONG bytes a call.

#include <windows.h>
// ntsecapi.h declares RtlGenRandom under its export name SystemFunction036.
#include <ntsecapi.h>

#include <cstdint>

#include "shell/random.h"

namespace shell {

bool fill_random(void* buffer, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    const ULONG chunk = size > 0x10000000u ? 0x10000000u : ULONG(size);
    if (!RtlGenRandom(out, chunk)) return false;
    out += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace shell
