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

#include "shell/shell.h"

namespace kelbrano::single_instance {

inline constexpr uint64_t launch_tag = 1543;         // 0x607, NUL-separated
inline constexpr uint64_t legacy_launch_tag = 1542;  // 0x606, "|"-separated
// The Unix-domain channel only: a launch message that also carries the
// launch's activation. Its payload is a list of entries, each
// "<NAME>=<value>" and a NUL byte, ended by one more NUL byte, then the
// payload of tag 1543. The names are those of the environment variables the
// values come from (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN); other names
// are skipped, so that later entries can be added.
inline constexpr uint64_t activation_launch_tag = 1544;  // 0x608

struct LaunchMessage {
  std::string cwd;
  std::vector<std::string> args;
  shell::Activation activation;
  friend bool operator==(const LaunchMessage&, const LaunchMessage&) = default;
};

// Whether a startup id or activation token can be handed to the window
// system: 1 to 1024 printable ASCII characters, no space.
bool valid_activation_value(std::string_view value);

// The payload of tag 1543. Texts that are not valid UTF-8 are repaired with
// U+FFFD; a Windows caller passes its UTF-16 texts through
// text::utf8_from_utf16, which repairs unpaired surrogates the same way.
std::string build_launch_payload(std::string_view cwd, const std::vector<std::string>& args);

// Reads a payload received with the given tag: nullopt for a tag of neither
// format. `data` may be null, which reads as no bytes.
std::optional<LaunchMessage> read_launch_message(uint64_t tag, const void* data, size_t size);

// The payload of tag 1544: the valid values of the activation, then the
// payload of tag 1543.
std::string build_activation_payload(const shell::Activation& activation, std::string_view launch_payload);
// Reads a payload of tag 1544: nullopt when its list of entries does not
// end. A value that is not valid is dropped, as if it had not been sent.
std::optional<LaunchMessage> read_activation_launch_message(const void* data, size_t size);

}  // namespace kelbrano::single_instance
