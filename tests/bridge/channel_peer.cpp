// The shell's end of the WebView2 message channel, for message_channel.test.mjs:
// prints the page script as one JSON string line, then answers each input
// line {"address": <page address>, "message": <text>} with the reply that
// Bridge::handle_message gives (or null), one line each.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "config/capability.h"
#include "fake_shell.h"
#include "shell/bridge.h"

int main() {
  fake::FakeApp app;
  app.ctx.acl = kelbrano::config::permitted_commands();
  app.ctx.package.name = "Kelbrano";
  app.open_windows["main"] = std::make_shared<fake::FakeWindow>("main");
  shell::Bridge bridge(app);

  std::cout << nlohmann::json(bridge.page_script()).dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    const nlohmann::json in = nlohmann::json::parse(line, nullptr, false);
    std::optional<std::string> reply;
    if (in.is_object() && in.value("address", nlohmann::json()).is_string() &&
        in.value("message", nlohmann::json()).is_string())
      reply = bridge.handle_message(in["address"].get<std::string>(), "main", "main",
                                    in["message"].get<std::string>());
    std::cout << (reply ? *reply : "null") << std::endl;
  }
  return 0;
}
