// The reader of what pages send, and both transports' parsers at a nesting
// depth that a recursive reader does not survive.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge_fixture.h"
#include "shell/bridge_json.h"
#include "shell/bridge_wire.h"

namespace bridge_test {
namespace {

using shell::json_max_depth;

// [[...]], depth arrays deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"b":{"b":...1...}}, depth objects deep.
std::string objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "{\"b\":";
  out += "1";
  out.append(depth, '}');
  return out;
}

TEST(BridgeJson, WellFormedObjectsAndTheirMembers) {
  auto members = shell::json_object_members(
      " {\"key\" : \"k\\u0031\" ,\n\"args\":{ \"a\" : [1, -0.5e+10, true, null, {}, []] },\"\\u006b\":\"\\ud83d\\ude00\"}\r\n");
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "key");
  EXPECT_EQ(shell::json_string_value((*members)[0].value), "k1");
  EXPECT_EQ((*members)[1].name, "args");
  EXPECT_EQ((*members)[1].value, R"({ "a" : [1, -0.5e+10, true, null, {}, []] })");
  EXPECT_EQ((*members)[2].name, "k");
  EXPECT_EQ(shell::json_string_value((*members)[2].value), "\xF0\x9F\x98\x80");

  EXPECT_EQ(shell::json_object_members("{}")->size(), 0u);
  EXPECT_EQ(shell::json_string_value(R"("a\"\\\/\b\f\n\r\t")"), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(shell::json_string_value("\"\xC3\xA9\xE2\x82\xAC\""), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(shell::json_unsigned_value("0"), 0u);
  EXPECT_EQ(shell::json_unsigned_value("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "-1", "01", "1.0", "1e2", "18446744073709551616", "\"1\""})
    EXPECT_FALSE(shell::json_unsigned_value(bad)) << bad;
}

TEST(BridgeJson, MalformedTextIsRefused) {
  const std::vector<std::string> bad{
      "", " ", "[]", "\"x\"", "1", "null", "{", "}", "{}}", "{} x", "{},{}", std::string("{}\0", 3),
      R"({"a"})", R"({"a" 1})", R"({a:1})", R"({'a':1})", R"({"a":1,})", R"({,})", R"({"a":[1,]})",
      R"({"a":[1 2]})", R"({"a":{"b"}})", R"({"a":{"b":}})", R"({"a":[})", R"({"a":]})",
      R"({"a":01})", R"({"a":1.})", R"({"a":.5})", R"({"a":+1})", R"({"a":1e})", R"({"a":-})",
      R"({"a":tru})", R"({"a":True})", R"({"a":nul})", R"({"a":NaN})",
      R"({"a":"\x"})", R"({"a":"\u12"})", R"({"a":"\u12g4"})", R"({"a":"\ud800"})", R"({"a":"\udc00"})",
      R"({"a":"\ud800\u0041"})", R"({"a":"unterminated})", "{\"a\":\"\x01\"}", "{\"a\":\"\xFF\"}",
      "{\"a\":\"\xC0\x80\"}", "{\"a\":\"\xED\xA0\x80\"}", "{\"a\":\"\xE2\x82\"}", "\xEF\xBB\xBF{}",
      "{\"a\":1}\x0B",
  };
  for (const auto& text : bad) EXPECT_FALSE(shell::json_object_members(text)) << "'" << text << "'";
}

TEST(BridgeJson, NestingIsBoundedWhereverItIs) {
  // The outer object is one level; arrays and objects count alike.
  const std::string at_limit = "{\"a\":" + nested(json_max_depth - 1) + "}";
  const std::string over = "{\"a\":" + nested(json_max_depth) + "}";
  EXPECT_TRUE(shell::json_object_members(at_limit));
  EXPECT_FALSE(shell::json_object_members(over));
  EXPECT_TRUE(shell::json_object_members("{\"a\":" + objects(json_max_depth - 1) + "}"));
  EXPECT_FALSE(shell::json_object_members("{\"a\":" + objects(json_max_depth) + "}"));
  // Brackets inside a string are no nesting.
  EXPECT_TRUE(shell::json_object_members("{\"a\":\"" + std::string(100000, '[') + "\"}"));
  for (const std::string& text :
       {"{\"a\":" + nested(100000) + "}", "{\"a\":" + std::string(100000, '[') + "}",
        "{\"a\":" + objects(100000) + "}", "{\"x\":[" + nested(100000) + "],\"key\":\"\"}"})
    EXPECT_FALSE(shell::json_object_members(text));
}

// The body that overflowed a reader that rebuilt the arguments recursively.
std::string deep_body(const std::string& key) {
  return "{\"key\":\"" + key + "\",\"args\":{\"a\":" + nested(100000) + "}}";
}

TEST(BridgeWire, RequestBodiesAtDepthOneHundredThousand) {
  const std::vector<std::string> bodies{
      deep_body(""),
      deep_body("k"),
      "{\"args\":{\"a\":" + nested(100000) + "},\"key\":\"k\"}",
      "{\"key\":\"k\",\"args\":" + objects(100000) + "}",
      "{\"key\":\"k\",\"other\":" + nested(100000) + "}",
      "{\"key\":\"k\",\"args\":{\"a\":" + std::string(100000, '[') + "}}",
  };
  for (const auto& body : bodies) EXPECT_FALSE(shell::parse_bridge_body(body)) << body.substr(0, 40);
  // Within the bound the same shape is a body, its arguments as sent.
  const std::string args = "{\"a\":" + nested(json_max_depth - 2) + "}";
  auto body = shell::parse_bridge_body("{\"key\":\"k\",\"args\":" + args + "}");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->args_json, args);
}

TEST(BridgeWire, RepeatedKeysOrArgumentsAreNoBody) {
  for (const char* text : {R"({"key":"a","key":"b"})", R"({"key":"k","args":{},"args":{}})",
                           R"({"key":"k","\u006bey":"k"})"})
    EXPECT_FALSE(shell::parse_bridge_body(text)) << text;
  EXPECT_FALSE(shell::parse_bridge_message(R"({"kelbranoBridge":1,"kelbranoBridge":2,"command":"x","key":""})"));
  EXPECT_FALSE(shell::parse_bridge_message(R"({"kelbranoBridge":1,"command":"x","command":"y","key":""})"));
}

TEST_F(BridgeTest, MessageChannelAtDepthOneHundredThousand) {
  auto message = [&](const std::string& key, const std::string& args) {
    return "{\"kelbranoBridge\":7,\"command\":\"plugin:window|title\",\"key\":\"" + key + "\",\"args\":" + args + "}";
  };
  const std::string deep_args = "{\"a\":" + nested(100000) + "}";
  for (const char* address : {"http://kelbrano.localhost/index.html", "https://www.kelbrano.com/"}) {
    SCOPED_TRACE(address);
    // Too deep to be a message at all: ignored, with the right key or none.
    for (const std::string& text :
         {message("", deep_args), message(bridge->key(), deep_args),
          "{\"kelbranoBridge\":7,\"command\":\"x\",\"x\":" + objects(100000) + "}",
          "{\"kelbranoBridge\":7,\"command\":\"x\",\"args\":" + std::string(100000, '{') + "}"})
      EXPECT_FALSE(bridge->handle_message(address, "main", "main", text));
  }
  // A message over the size bound is not read.
  const std::string big = message(bridge->key(), "{\"pad\":\"" + std::string(shell::bridge_body_limit, 'x') + "\"}");
  EXPECT_FALSE(bridge->handle_message("http://kelbrano.localhost/", "main", "main", big));
  // The bridge still answers.
  auto reply = bridge->handle_message("http://kelbrano.localhost/", "main", "main", message(bridge->key(), "{}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(nlohmann::json::parse(*reply), (nlohmann::json{{"kelbranoBridge", 7}, {"ok", true}, {"value", "Kelbrano"}}));
}

TEST_F(BridgeTest, MessageChannelRefusesRemotePagesBeforeTheKeyAndArguments) {
  auto answer = [&](const std::string& address, const std::string& text) {
    auto reply = bridge->handle_message(address, "main", "main", text);
    return reply ? nlohmann::json::parse(*reply) : nlohmann::json();
  };
  // Key and arguments malformed: a remote page gets the answer its call's name
  // gives, a local page that its message is malformed.
  const std::string malformed = R"({"kelbranoBridge":3,"command":"plugin:window|title","key":1,"args":[]})";
  EXPECT_EQ(answer("https://www.kelbrano.com/", malformed)["error"], "Command plugin:window|title not allowed by ACL");
  EXPECT_EQ(answer("http://kelbrano.localhost:8080/", malformed)["error"],
            "Command plugin:window|title not allowed by ACL");
  EXPECT_EQ(answer("http://kelbrano.localhost/", malformed)["error"], "invalid bridge message");
  EXPECT_EQ(answer("https://www.kelbrano.com/", R"({"kelbranoBridge":4,"command":"greet"})")["error"],
            "Command greet not found");
}

}  // namespace
}  // namespace bridge_test
