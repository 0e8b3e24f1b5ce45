#include "shell/bridge_wire.h"

#include "shell/bridge_json.h"
#include "url/percent_encoding.h"

#include <nlohmann/json.hpp>

namespace shell {

namespace {

using nlohmann::json;

// "key" and "args" of a body or message; nullopt when "key" is missing or
// not a string, "args" is not an object, or either occurs twice. The
// arguments stay as the page wrote them: nothing is rebuilt before the key
// has been checked.
std::optional<BridgeBody> body_of(const std::vector<JsonMember>& members) {
  bool repeated = false;
  const JsonMember* key = json_find(members, "key", &repeated);
  const JsonMember* args = json_find(members, "args", &repeated);
  if (repeated || key == nullptr) return std::nullopt;
  std::optional<std::string> key_text = json_string_value(key->value);
  if (!key_text) return std::nullopt;
  BridgeBody body{std::move(*key_text), "{}"};
  if (args != nullptr) {
    if (!json_is_object(args->value)) return std::nullopt;
    body.args_json = std::string(args->value);
  }
  return body;
}

}  // namespace

std::optional<BridgeBody> parse_bridge_body(std::string_view body) {
  std::optional<std::vector<JsonMember>> members = json_object_members(body);
  if (!members) return std::nullopt;
  return body_of(*members);
}

std::string command_from_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return url::percent_decode(path);
}

BridgeHttpReply http_reply(const CommandReply& reply) {
  if (reply.ok) return {200, "application/json", reply.json};
  return {400, "text/plain; charset=utf-8", reply.json};
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (text.size() > bridge_body_limit) return std::nullopt;
  std::optional<std::vector<JsonMember>> members = json_object_members(text);
  if (!members) return std::nullopt;
  bool repeated = false;
  const JsonMember* id = json_find(*members, "kelbranoBridge", &repeated);
  const JsonMember* command = json_find(*members, "command", &repeated);
  if (repeated || id == nullptr || command == nullptr) return std::nullopt;
  std::optional<std::uint64_t> id_value = json_unsigned_value(id->value);
  std::optional<std::string> command_text = json_string_value(command->value);
  if (!id_value || !command_text) return std::nullopt;
  BridgeMessage message;
  message.id = *id_value;
  message.command = std::move(*command_text);
  // A message whose key or arguments are malformed is still a call, to be
  // answered with a refusal.
  message.body = body_of(*members);
  return message;
}

std::string reply_message(std::uint64_t id, const CommandReply& reply) {
  json out = json::object();
  out["kelbranoBridge"] = id;
  out["ok"] = reply.ok;
  if (reply.ok) {
    json value = json::parse(reply.json, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
      out["ok"] = false;
      out["error"] = "the command's result is not JSON";
    } else {
      out["value"] = std::move(value);
    }
  } else {
    out["error"] = reply.json;
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace shell
