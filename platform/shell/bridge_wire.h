#pragma once
// What travels between a page's bridge object and the shell, shared by the
// transports: the engine's custom-scheme requests (WebKitGTK) and the web
// view's message channel (WebView2).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// The scheme of the bridge's requests: POST kelbrano-ipc://localhost/<name>,
// the full command name percent-encoded in the path.
inline constexpr std::string_view bridge_scheme = "kelbrano-ipc";
// Request bodies above this size are refused unread.
inline constexpr std::size_t bridge_body_limit = 1024 * 1024;

// A request body: {"key": "<per-run key>", "args": {...}}, sent as text/plain
// so that the engine sends it without a preflight. "args" may be left out
// and then is {}.
struct BridgeBody {
  std::string key;
  std::string args_json;  // a JSON object, compact
};
// nullopt when the body is not such an object (not JSON, "key" missing or
// not a string, "args" not an object).
std::optional<BridgeBody> parse_bridge_body(std::string_view body);

// The full command name from a request path: one leading "/" removed, then
// percent-decoded (malformed escapes stay as they are).
std::string command_from_path(std::string_view path);

// The HTTP answer to a request: 200 with the result as JSON, or 400 with the
// error text as plain UTF-8 text.
struct BridgeHttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
};
BridgeHttpReply http_reply(const CommandReply& reply);

// A message on the web view's message channel:
// {"kelbranoBridge": <call id>, "command": "...", "key": "...", "args": {...}}.
struct BridgeMessage {
  std::uint64_t id = 0;
  std::string command;
  std::optional<BridgeBody> body;  // nullopt: key or arguments malformed
};
// nullopt when the text is no bridge message.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);
// The answer posted back as JSON: {"kelbranoBridge": id, "ok": true, "value": <result>}
// or {"kelbranoBridge": id, "ok": false, "error": "<text>"}.
std::string reply_message(std::uint64_t id, const CommandReply& reply);

}  // namespace shell
