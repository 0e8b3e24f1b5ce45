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
// Request bodies and channel messages above this size are refused unread.
inline constexpr std::size_t bridge_body_limit = 1024 * 1024;
// The Content-Type that fetch() gives a request whose body is a string, and
// so the one the bridge object's requests carry. A Blob's type is always in
// lower case ("text/plain;charset=utf-8"), so a page that posts a Blob, a
// FormData or a buffer sends another type or none, unless it sets the
// header itself.
inline constexpr std::string_view bridge_body_type = "text/plain;charset=UTF-8";

// A request body: {"key": "<per-run key>", "args": {...}}, sent as text/plain
// so that the engine sends it without a preflight. "args" may be left out
// and then is {}.
struct BridgeBody {
  std::string key;
  std::string args_json;  // a JSON object, as the page wrote it
};
// nullopt when the body is not such an object (not JSON, nested deeper than
// json_max_depth, "key" missing, repeated or not a string, "args" repeated or
// not an object). Read by bridge_json.h: no recursion, no tree.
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
// nullopt when the text is no bridge message: not one JSON object within
// bridge_body_limit and json_max_depth, or without exactly one "kelbranoBridge"
// id and exactly one "command" string.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);
// The answer posted back as JSON: {"kelbranoBridge": id, "ok": true, "value": <result>}
// or {"kelbranoBridge": id, "ok": false, "error": "<text>"}.
std::string reply_message(std::uint64_t id, const CommandReply& reply);

}  // namespace shell
