#pragma once
// The command bridge: page scripts send a command name with arguments; the
// shell checks the call against the permitted-command table and runs it.

#include <string>
#include <string_view>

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

class Bridge {
 public:
  explicit Bridge(App& app);
  // The shell's own script for every page: the internal bridge object.
  std::string page_script() const;
  // Checks and runs one call; every refusal is an error reply.
  CommandReply handle(const BridgeCall& call);
  const std::string& key() const { return key_; }

 private:
  App& app_;
  std::string key_;
};

}  // namespace shell
