#include "single_instance/launch_message.h"

#include "text/utf8.h"

namespace kelbrano::single_instance {
namespace {

void split(const std::string& text, char separator, LaunchMessage& message) {
  size_t start = 0;
  size_t at = text.find(separator);
  message.cwd = text.substr(0, at);
  while (at != std::string::npos) {
    start = at + 1;
    at = text.find(separator, start);
    message.args.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
  }
}

}  // namespace

std::string build_launch_payload(std::string_view cwd, const std::vector<std::string>& args) {
  std::string payload = text::utf8_lossy(cwd);
  for (const auto& arg : args) {
    payload += '\0';
    payload += text::utf8_lossy(arg);
  }
  return payload;
}

std::string build_launch_payload(std::u16string_view cwd, const std::vector<std::u16string>& args) {
  std::string payload = text::utf8_from_utf16(cwd);
  for (const auto& arg : args) {
    payload += '\0';
    payload += text::utf8_from_utf16(arg);
  }
  return payload;
}

std::optional<LaunchMessage> read_launch_message(uint64_t tag, const void* data, size_t size) {
  if (tag != launch_tag && tag != legacy_launch_tag) return std::nullopt;
  std::string_view bytes;
  if (data != nullptr) bytes = std::string_view(static_cast<const char*>(data), size);
  char separator = '\0';
  if (tag == legacy_launch_tag) {
    bytes = bytes.substr(0, bytes.find('\0'));
    separator = '|';
  }
  LaunchMessage message;
  split(text::utf8_lossy(bytes), separator, message);
  return message;
}

}  // namespace kelbrano::single_instance
