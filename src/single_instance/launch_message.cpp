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

bool valid_activation_value(std::string_view value) {
  if (value.empty() || value.size() > 1024) return false;
  for (char c : value)
    if (c <= ' ' || c > '~') return false;
  return true;
}

namespace {
constexpr std::string_view startup_id_name = "DESKTOP_STARTUP_ID";
constexpr std::string_view activation_token_name = "XDG_ACTIVATION_TOKEN";
}  // namespace

std::string build_activation_payload(const shell::Activation& activation, std::string_view launch_payload) {
  std::string payload;
  auto entry = [&](std::string_view name, const std::string& value) {
    if (!valid_activation_value(value)) return;
    payload += name;
    payload += '=';
    payload += value;
    payload += '\0';
  };
  entry(startup_id_name, activation.startup_id);
  entry(activation_token_name, activation.activation_token);
  payload += '\0';
  payload += launch_payload;
  return payload;
}

std::optional<LaunchMessage> read_activation_launch_message(const void* data, size_t size) {
  std::string_view bytes;
  if (data != nullptr) bytes = std::string_view(static_cast<const char*>(data), size);
  shell::Activation activation;
  for (;;) {
    const size_t end = bytes.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // the list never ends
    const std::string_view entry = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (entry.empty()) break;
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals), value = entry.substr(equals + 1);
    if (!valid_activation_value(value)) continue;
    if (name == startup_id_name) activation.startup_id = std::string(value);
    if (name == activation_token_name) activation.activation_token = std::string(value);
  }
  auto message = read_launch_message(launch_tag, bytes.data(), bytes.size());
  message->activation = std::move(activation);
  return message;
}

}  // namespace kelbrano::single_instance
