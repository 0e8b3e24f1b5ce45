#include "shell/bridge_wire.h"

#include "url/percent_encoding.h"

#include <nlohmann/json.hpp>

namespace shell {

namespace {

using nlohmann::json;

std::optional<BridgeBody> body_of(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto key = value.find("key");
  if (key == value.end() || !key->is_string()) return std::nullopt;
  BridgeBody body{key->get<std::string>(), "{}"};
  if (auto args = value.find("args"); args != value.end()) {
    if (!args->is_object()) return std::nullopt;
    body.args_json = args->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return body;
}

}  // namespace

std::optional<BridgeBody> parse_bridge_body(std::string_view body) {
  return body_of(json::parse(body, nullptr, /*allow_exceptions=*/false));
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
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("kelbranoBridge");
  auto command = value.find("command");
  if (id == value.end() || !id->is_number_unsigned() || command == value.end() || !command->is_string())
    return std::nullopt;
  BridgeMessage message;
  message.id = id->get<std::uint64_t>();
  message.command = command->get<std::string>();
  // A message whose key or arguments are malformed is still a call, to be
  // answered with a refusal.
  message.body = body_of(value);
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
