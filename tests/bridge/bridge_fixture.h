#pragma once
// The bridge against the shell test double: a FakeApp whose context carries
// the program's permitted-command table, a "main" window, and recording
// stand-ins for the extensions whose commands no page may call.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/capability.h"
#include "fake_shell.h"
#include "shell/bridge.h"

namespace bridge_test {

// FakeWindow with the two geometry queries it does not answer itself.
class Window : public fake::FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  shell::PhysicalSize frame{1296, 839};
  shell::PhysicalPosition client{108, 131};
  shell::Result<shell::PhysicalSize> outer_size() const override { return frame; }
  shell::Result<shell::PhysicalPosition> inner_position() const override { return client; }
};

// Records every command that reaches it; answers with the command's name.
class Recorder : public shell::Extension {
 public:
  Recorder(std::string name, std::vector<std::string>* calls) : name_(std::move(name)), calls_(calls) {}
  std::string_view name() const override { return name_; }
  std::optional<shell::CommandReply> handle_command(shell::App&, shell::Window& window,
                                                    std::string_view command,
                                                    std::string_view args_json) override {
    calls_->push_back(name_ + " " + std::string(command) + " " + window.label() + " " +
                      std::string(args_json));
    if (command == "missing") return std::nullopt;
    return shell::CommandReply::success("\"" + std::string(command) + "\"");
  }

 private:
  std::string name_;
  std::vector<std::string>* calls_;
};

inline constexpr const char* local_origin = "kelbrano://localhost";
inline constexpr const char* site_origin = "http://127.0.0.1:38417";

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    app.ctx.product_name = "Kelbrano";
    app.ctx.version = "0.1.0";
    app.ctx.identifier = "com.kelbrano.desktop.test-bridge";
    app.ctx.package.name = "Kelbrano";
    app.ctx.package.version = "0.1.0";
    app.ctx.acl = kelbrano::config::permitted_commands();
    for (const char* name : {"single-instance", "opener", "window-state"})
      app.registered.push_back(std::make_unique<Recorder>(name, &extension_calls));
    main = std::make_shared<Window>("main");
    app.open_windows["main"] = main;
    bridge = std::make_unique<shell::Bridge>(app);
  }

  shell::CommandReply call(const std::string& command, const std::string& origin,
                           const std::string& label = "main", const std::string& args = "{}") {
    return bridge->handle({command, args, bridge->key(), origin, label, label});
  }
  shell::CommandReply call_with_key(const std::string& key, const std::string& command,
                                    const std::string& origin) {
    return bridge->handle({command, "{}", key, origin, "main", "main"});
  }

  fake::FakeApp app;
  std::shared_ptr<Window> main;
  std::vector<std::string> extension_calls;
  std::unique_ptr<shell::Bridge> bridge;
};

}  // namespace bridge_test
