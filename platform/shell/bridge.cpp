#include "shell/bridge.h"

namespace shell {

Bridge::Bridge(App& app) : app_(app) {}

std::string Bridge::page_script() const { return {}; }

CommandReply Bridge::handle(const BridgeCall& call) {
  (void)app_;
  return CommandReply::error("Command " + call.command + " not allowed by ACL");
}

}  // namespace shell
