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

// Valid UTF-8 for the bytes: every maximal subpart of an ill-formed sequence
// becomes one U+FFFD (the WHATWG UTF-8 decoder's replacement practice).
std::string sanitize_utf8(std::string_view bytes);

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD as in sanitize_utf8.
std::u16string utf16_from_utf8(std::string_view text);

// The payload of tag 1543. Texts that are not valid UTF-8 (or UTF-16) are
// repaired with U+FFFD.
std::string build_launch_payload(std::string_view cwd, const std::vector<std::string>& args);
std::string build_launch_payload(std::u16string_view cwd, const std::vector<std::u16string>& args);

// Reads a payload received with the given tag: nullopt for a tag of neither
// format. `data` may be null, which reads as no bytes.
std::optional<LaunchMessage> read_launch_message(uint64_t tag, const void* data, size_t size);

}  // namespace kelbrano::single_instance
