#include "shell/bridge.h"

#include <array>
#include <cstdint>

#include "shell/bridge_wire.h"
#include "shell/core_commands.h"
#include "shell/page_origin.h"
#include "shell/random.h"
#include "shell/wildcard.h"

namespace shell {

struct BridgeCaller {
  std::string_view command;
  std::string_view page_origin;
  std::string_view window_label;
  std::string_view webview_label;
  PageOriginKind kind;
};

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

std::string make_key() {
  std::array<std::uint8_t, 32> bytes{};
  if (!fill_random(bytes.data(), bytes.size())) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  return key;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (wildcard_match(p, label)) return true;
  return false;
}

bool grant_matches(const Grant& grant, const BridgeCaller& caller) {
  if (!any_matches(grant.window_labels, caller.window_label) &&
      !any_matches(grant.webview_labels, caller.webview_label))
    return false;
  if (grant.origin == PageOriginKind::local) return caller.kind == PageOriginKind::local;
  return caller.kind == PageOriginKind::remote && wildcard_match(grant.remote_pattern, caller.page_origin);
}

bool table_matches(const CommandTable& table, const BridgeCaller& caller) {
  auto it = table.find(caller.command);
  if (it == table.end()) return false;
  for (const Grant& grant : it->second)
    if (grant_matches(grant, caller)) return true;
  return false;
}

}  // namespace

std::string not_allowed_text(std::string_view full_name) {
  return "Command " + std::string(full_name) + " not allowed by ACL";
}
std::string plugin_not_found_text(std::string_view component) {
  return "plugin " + std::string(component) + " not found";
}
std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Bridge::Bridge(App& app) : app_(app), key_(make_key()) {}

PageOriginKind Bridge::classify(std::string_view page_origin) const {
  static const std::vector<std::string> schemes{std::string(app_asset_scheme)};
  return classify_page_origin(page_origin, schemes);
}

// Compares in time independent of where the texts differ.
bool Bridge::key_matches(std::string_view key) const {
  if (key_.empty() || key.size() != key_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key_.size(); ++i) diff |= static_cast<unsigned char>(key[i] ^ key_[i]);
  return diff == 0;
}

bool Bridge::permitted(const BridgeCaller& caller) const {
  const CommandAcl& acl = app_.config().acl;
  if (table_matches(acl.denied, caller)) return false;
  return table_matches(acl.allowed, caller);
}

// A remote page's call that is refused whatever its body holds.
std::optional<CommandReply> Bridge::refusal_by_name(const BridgeCaller& caller) const {
  if (caller.kind == PageOriginKind::local) return std::nullopt;
  if (caller.command.substr(0, plugin_prefix.size()) != plugin_prefix)
    return CommandReply::error(command_not_found_text(caller.command));  // the application defines none
  if (!permitted(caller)) return CommandReply::error(not_allowed_text(caller.command));
  return std::nullopt;
}

std::optional<CommandReply> Bridge::refusal_before_body(std::string_view command, std::string_view page_origin,
                                                        std::string_view window_label,
                                                        std::string_view webview_label) const {
  return refusal_by_name({command, page_origin, window_label, webview_label, classify(page_origin)});
}

CommandReply Bridge::handle(const BridgeCall& call) {
  const BridgeCaller caller{call.command, call.page_origin, call.window_label, call.webview_label,
                      classify(call.page_origin)};
  if (std::optional<CommandReply> refusal = refusal_by_name(caller)) return std::move(*refusal);
  if (!key_matches(call.key)) return CommandReply::error(std::string(wrong_key_text));

  const std::string_view name = call.command;
  if (name.substr(0, plugin_prefix.size()) != plugin_prefix)
    return CommandReply::error(command_not_found_text(name));  // the application defines none
  if (!permitted(caller)) return CommandReply::error(not_allowed_text(name));

  std::string_view rest = name.substr(plugin_prefix.size());
  const std::size_t bar = rest.find('|');
  const std::string_view component = rest.substr(0, bar);
  const std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  return run(call, component, command);
}

CommandReply Bridge::run(const BridgeCall& call, std::string_view component, std::string_view command) {
  if (is_core_group(component)) return run_core_command(app_, call.window_label, component, command);
  for (const auto& extension : app_.extensions()) {
    if (extension->name() != component) continue;
    std::shared_ptr<Window> window = app_.window(call.window_label);
    if (!window) return CommandReply::error("window " + call.window_label + " not found");
    const std::string_view args = call.args_json.empty() ? std::string_view("{}") : call.args_json;
    std::optional<CommandReply> reply = extension->handle_command(app_, *window, command, args);
    return reply ? std::move(*reply) : CommandReply::error(command_not_found_text(command));
  }
  return CommandReply::error(plugin_not_found_text(component));
}

std::optional<std::string> Bridge::handle_message(std::string_view page_address,
                                                  std::string_view window_label,
                                                  std::string_view webview_label,
                                                  std::string_view message) {
  // The message is in memory already; reading it is bounded in size and
  // depth and linear in time (bridge_json.h), so the id and command name
  // come out of it first, and the same order as handle() follows.
  std::optional<BridgeMessage> parsed = parse_bridge_message(message);
  if (!parsed) return std::nullopt;
  std::string origin = origin_of_address(page_address);
  if (std::optional<CommandReply> refusal =
          refusal_before_body(parsed->command, origin, window_label, webview_label))
    return reply_message(parsed->id, *refusal);
  if (!parsed->body) return reply_message(parsed->id, CommandReply::error("invalid bridge message"));
  BridgeCall call{std::move(parsed->command),   std::move(parsed->body->args_json),
                  std::move(parsed->body->key), std::move(origin),
                  std::string(window_label),    std::string(webview_label)};
  return reply_message(parsed->id, handle(call));
}

}  // namespace shell
