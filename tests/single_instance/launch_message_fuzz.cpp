// Fuzzes the launch-message reader and the text conversions. The first byte
// picks the tag; the rest is the payload.

#include <cstdlib>
#include <string>

#include "single_instance/launch_message.h"
#include "text/utf8.h"

namespace si = kelbrano::single_instance;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(const std::string& s) { return text::utf8_lossy(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t tags[] = {si::launch_tag, si::legacy_launch_tag, 0, 1544};
  const uint64_t tag = tags[data[0] % 4];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  auto message = si::read_launch_message(tag, bytes.data(), bytes.size());
  check(message.has_value() == (tag == si::launch_tag || tag == si::legacy_launch_tag));
  if (message) {
    // Every piece is valid UTF-8, and joining the pieces again gives the
    // repaired text that was read.
    check(valid_utf8(message->cwd));
    std::string joined = message->cwd;
    for (const auto& a : message->args) {
      check(valid_utf8(a));
      joined += tag == si::launch_tag ? '\0' : '|';
      joined += a;
    }
    const std::string read = tag == si::launch_tag ? bytes : bytes.substr(0, bytes.find('\0'));
    check(joined == text::utf8_lossy(read));
    if (tag == si::launch_tag)
      check(si::build_launch_payload(std::string_view(message->cwd), message->args) == joined);
  }

  // The Unix channel's message with an activation: whatever it keeps of
  // the activation is valid, and the rest reads as a message of tag 1543.
  if (auto with = si::read_activation_launch_message(bytes.data(), bytes.size())) {
    for (const auto* value : {&with->activation.startup_id, &with->activation.activation_token})
      check(value->empty() || si::valid_activation_value(*value));
    const std::string rebuilt = si::build_activation_payload(
        with->activation, si::build_launch_payload(std::string_view(with->cwd), with->args));
    auto again = si::read_activation_launch_message(rebuilt.data(), rebuilt.size());
    check(again.has_value() && *again == *with);
  }

  // UTF-16 of the same bytes: the conversion yields valid UTF-8 that goes
  // back and forth unchanged, and repair is idempotent.
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
  const std::string narrow = text::utf8_from_utf16(wide);
  check(valid_utf8(narrow));
  check(text::utf8_from_utf16(text::utf16_from_utf8(narrow)) == narrow);
  const std::string repaired = text::utf8_lossy(bytes);
  check(text::utf8_lossy(repaired) == repaired);
  return 0;
}
