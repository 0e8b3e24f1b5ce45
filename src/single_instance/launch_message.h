#pragma once
// The launch message a second launch hands to the first instance: its
// working directory and its command line, as UTF-8 text.
//
// Payload of the current format (tag 1543): the working directory, then for
// each argument, the program path first, one NUL byte and the argument. No
// terminator. The older format (tag 1542) is read up to its first NUL byte
// and split at "|" characters; the pieces mean the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelbrano::single_instance {

inline constexpr uint64_t launch_tag = 1543;         // 0x607, NUL-separated
inline constexpr uint64_t legacy_launch_tag = 1542;  // 0x606, "|"-separated

struct LaunchMessage {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// The payload of tag 1543. Texts that are not valid UTF-8 (or UTF-16) are
// repaired with U+FFFD.
std::string build_launch_payload(std::string_view cwd, const std::vector<std::string>& args);
std::string build_launch_payload(std::u16string_view cwd, const std::vector<std::u16string>& args);

// Reads a payload received with the given tag: nullopt for a tag of neither
// format. `data` may be null, which reads as no bytes.
std::optional<LaunchMessage> read_launch_message(uint64_t tag, const void* data, size_t size);

}  // namespace kelbrano::single_instance
