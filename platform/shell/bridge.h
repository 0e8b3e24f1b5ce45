#pragma once
// The command bridge: page scripts send a command name with arguments; the
// shell checks the call against the permitted-command table and runs it.
//
// A transport (the backend's part) carries calls from the page to handle()
// and the answers back. It must take the page origin from the engine, never
// from the page's own data:
// - WebKitGTK (gtk/bridge_gtk.cpp): POST kelbrano-ipc://localhost/<name>
//   with the Origin header the engine sets (see bridge_wire.h);
// - WebView2: the web view's message channel, whose messages carry the
//   address of the page that sent them; handle_message() does the rest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell {

struct BridgeCall {
  std::string command;        // full name, e.g. "plugin:window|title"
  std::string args_json;      // the arguments as a JSON object
  std::string key;            // the per-run bridge key the page sent
  std::string page_origin;    // as the engine reports it (never from the page's own data)
  std::string window_label;   // of the web view the call came from
  std::string webview_label;
};

// The error texts of refused calls.
std::string not_allowed_text(std::string_view full_name);      // "Command <name> not allowed by ACL"
std::string plugin_not_found_text(std::string_view component); // "plugin <name> not found"
std::string command_not_found_text(std::string_view command);  // "Command <name> not found"
inline constexpr std::string_view wrong_key_text = "invalid bridge key";

struct BridgeCaller;  // the parts of a call that the permission tables look at

class Bridge {
 public:
  // Makes the per-run key from the system's random source. Should that
  // source fail, the key stays empty and every call is refused.
  explicit Bridge(App& app);

  // The shell's own script for every page: defines the frozen, non-enumerable
  // window.__KELBRANO_INTERNALS__ whose invoke(command, args) returns a
  // promise of the command's JSON result, rejected with the error text.
  std::string page_script() const;

  // Checks and runs one call; every refusal is an error reply. The order:
  // a remote page's call that no grant admits is refused by its name alone
  // (refusal_before_body); then a call without the right key is refused;
  // only then are the permission tables and the arguments looked at.
  CommandReply handle(const BridgeCall& call);

  // The answer a call gets whatever its body holds, for transports that
  // decide before they read the body (or parse the message): a remote page
  // calling an application command ("not found") or a component command
  // that no grant admits for it ("not allowed by ACL"). nullopt when the
  // body is needed: every local page's call, whose key is checked first,
  // and a remote page's call that a remote grant admits.
  std::optional<CommandReply> refusal_before_body(std::string_view command, std::string_view page_origin,
                                                  std::string_view window_label,
                                                  std::string_view webview_label) const;

  const std::string& key() const { return key_; }

  // Whether a page of this origin is a local page: one of the app asset
  // scheme's pages, or of its "<scheme>.localhost" host.
  PageOriginKind classify(std::string_view page_origin) const;

  // For message-channel transports: one message text as the page sent it,
  // with the address of the sending page as the engine reports it. Returns
  // the JSON answer to post back to that page, or nullopt when the message
  // is not a bridge call (it is then ignored).
  std::optional<std::string> handle_message(std::string_view page_address, std::string_view window_label,
                                            std::string_view webview_label, std::string_view message);

 private:
  bool key_matches(std::string_view key) const;
  bool permitted(const BridgeCaller& caller) const;
  std::optional<CommandReply> refusal_by_name(const BridgeCaller& caller) const;
  CommandReply run(const BridgeCall& call, std::string_view component, std::string_view command);

  App& app_;
  std::string key_;
};

}  // namespace shell
