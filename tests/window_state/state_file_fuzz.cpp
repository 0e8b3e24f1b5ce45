// libFuzzer target for the window-state file reader: any input is either
// refused or read into a map that writes back to a text which reads into the
// same map and writes to the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "window_state/state_file.h"

namespace ws = kelbrano::window_state;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = ws::parse_state(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!map) return 0;
  const std::string text = ws::serialize_state(*map);
  auto again = ws::parse_state(text);
  if (!again || *again != *map) std::abort();
  if (ws::serialize_state(*again) != text) std::abort();
  return 0;
}
