// What the transports carry: request bodies, paths, answers, and the
// message channel's calls and replies.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge_fixture.h"
#include "shell/bridge_wire.h"

namespace bridge_test {
namespace {

TEST(BridgeWire, RequestBodies) {
  auto body = shell::parse_bridge_body(R"({"key":"k1","args":{"url":"https://a.example/","n":[1,2]}})");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->key, "k1");
  EXPECT_EQ(nlohmann::json::parse(body->args_json), nlohmann::json::parse(R"({"url":"https://a.example/","n":[1,2]})"));

  body = shell::parse_bridge_body(R"({"key":""})");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->args_json, "{}");

  for (const char* bad : {"", "{", "null", "[]", R"({"args":{}})", R"({"key":5,"args":{}})",
                          R"({"key":"k","args":[]})", R"({"key":"k","args":"{}"})",
                          R"({"key":"k","args":null})", R"({"key":"k"} trailing)"})
    EXPECT_FALSE(shell::parse_bridge_body(bad)) << bad;
}

TEST(BridgeWire, CommandNamesFromPaths) {
  EXPECT_EQ(shell::command_from_path("/plugin%3Awindow%7Ctitle"), "plugin:window|title");
  EXPECT_EQ(shell::command_from_path("/plugin:window|title"), "plugin:window|title");
  EXPECT_EQ(shell::command_from_path("/plugin%3awindow%7ctitle"), "plugin:window|title");
  EXPECT_EQ(shell::command_from_path("plugin%3Aapp%7Cname"), "plugin:app|name");
  EXPECT_EQ(shell::command_from_path("/"), "");
  EXPECT_EQ(shell::command_from_path(""), "");
  EXPECT_EQ(shell::command_from_path("/a%2"), "a%2");
  EXPECT_EQ(shell::command_from_path("/a%zz%"), "a%zz%");
  EXPECT_EQ(shell::command_from_path("//x"), "/x");
  EXPECT_EQ(shell::command_from_path("/%2570"), "%70");  // decoded once
}

TEST(BridgeWire, HttpAnswers) {
  auto ok = shell::http_reply(shell::CommandReply::success(R"({"width":1})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "application/json");
  EXPECT_EQ(ok.body, R"({"width":1})");
  auto refused = shell::http_reply(shell::CommandReply::error("Command x not found"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(refused.body, "Command x not found");
}

TEST_F(BridgeTest, MessageChannelCallsCarryThePageAddressAsTheOrigin) {
  auto message = [&](const std::string& command, const std::string& key) {
    return nlohmann::json{{"kelbranoBridge", 7}, {"command", command}, {"key", key}, {"args", nlohmann::json::object()}}
        .dump();
  };
  auto answer = [&](const std::string& address, const std::string& text) {
    auto reply = bridge->handle_message(address, "main", "main", text);
    return reply ? nlohmann::json::parse(*reply) : nlohmann::json();
  };

  EXPECT_EQ(answer("http://kelbrano.localhost/index.html", message("plugin:window|title", bridge->key())),
            (nlohmann::json{{"kelbranoBridge", 7}, {"ok", true}, {"value", "Kelbrano"}}));
  EXPECT_EQ(answer("https://www.kelbrano.com/desktop/launch", message("plugin:window|title", bridge->key())),
            (nlohmann::json{{"kelbranoBridge", 7}, {"ok", false},
                            {"error", "Command plugin:window|title not allowed by ACL"}}));
  EXPECT_EQ(answer("http://kelbrano.localhost/index.html", message("plugin:window|title", "nope"))["error"],
            "invalid bridge key");
  EXPECT_EQ(answer("about:blank", message("plugin:window|inner_size", bridge->key()))["error"],
            "Command plugin:window|inner_size not allowed by ACL");

  // A call whose key or arguments are malformed is answered with a refusal.
  auto bad = answer("http://kelbrano.localhost/", R"({"kelbranoBridge":3,"command":"plugin:app|name","key":1})");
  EXPECT_EQ(bad["kelbranoBridge"], 3);
  EXPECT_EQ(bad["ok"], false);

  // Other messages are no bridge calls and are left alone.
  for (const char* other : {"", "hello", "{}", R"({"kelbranoBridge":"7","command":"x"})",
                            R"({"kelbranoBridge":-1,"command":"x"})", R"({"kelbranoBridge":1})"})
    EXPECT_FALSE(bridge->handle_message("http://kelbrano.localhost/", "main", "main", other)) << other;
}

TEST(BridgeWire, RepliesWhoseResultIsNotJsonBecomeRefusals) {
  auto reply = nlohmann::json::parse(shell::reply_message(1, shell::CommandReply::success("not json")));
  EXPECT_EQ(reply["ok"], false);
  auto err = nlohmann::json::parse(shell::reply_message(2, shell::CommandReply::error("bad \xff text")));
  EXPECT_EQ(err["kelbranoBridge"], 2);
  EXPECT_TRUE(err["error"].is_string());
}

}  // namespace
}  // namespace bridge_test
