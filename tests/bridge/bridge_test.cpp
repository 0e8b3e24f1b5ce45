// The permission check and the dispatch of bridge calls.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <utility>

#include "bridge_fixture.h"
#include "shell/version.h"

namespace bridge_test {
namespace {

struct Command {
  std::string full;
  std::string name;  // the part after "|"
};

// Every command of the table the program compiles in.
std::vector<Command> all_commands(const shell::CommandAcl& acl) {
  std::vector<Command> out;
  for (const auto& entry : acl.allowed) out.push_back({entry.first, entry.first.substr(entry.first.find('|') + 1)});
  return out;
}

std::string not_allowed(const std::string& full) { return "Command " + full + " not allowed by ACL"; }

void expect_error(const shell::CommandReply& reply, const std::string& text) {
  EXPECT_FALSE(reply.ok) << "answered " << reply.json;
  EXPECT_EQ(reply.json, text);
}

// Remote origins of every kind the engine may report.
const std::vector<std::string> remote_origins{
    site_origin, "https://www.kelbrano.com", "https://kelbrano.com", "", "null", "http://localhost",
    "https://kelbrano.localhost.example.com"};

TEST_F(BridgeTest, TableHoldsTheCoreDefaultSetWithOneLocalMainGrantEach) {
  // The core default set: 92 commands in nine groups, each named
  // "plugin:<group>|<command>".
  std::set<std::string> groups;
  for (const auto& c : all_commands(app.ctx.acl)) {
    ASSERT_EQ(c.full.rfind("plugin:", 0), 0u) << c.full;
    groups.insert(c.full.substr(7, c.full.find('|') - 7));
  }
  EXPECT_EQ(groups, (std::set<std::string>{"app", "event", "image", "menu", "path", "resources", "tray",
                                           "webview", "window"}));
  EXPECT_EQ(app.ctx.acl.allowed.size(), 92u);
  for (const char* command : {"plugin:app|shell_version", "plugin:event|emit_to", "plugin:image|from_bytes",
                              "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:path|resolve_directory",
                              "plugin:resources|close", "plugin:tray|set_temp_dir_path",
                              "plugin:webview|internal_toggle_devtools", "plugin:window|scene_identifier"})
    EXPECT_EQ(app.ctx.acl.allowed.count(command), 1u) << command;
  for (const auto& [name, grants] : app.ctx.acl.allowed) {
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].origin, shell::PageOriginKind::local) << name;
    EXPECT_EQ(grants[0].window_labels, std::vector<std::string>{"main"}) << name;
    EXPECT_TRUE(grants[0].webview_labels.empty()) << name;
    EXPECT_FALSE(grants[0].scope.has_value()) << name;
  }
  EXPECT_TRUE(app.ctx.acl.denied.empty());
}

TEST_F(BridgeTest, EveryTableCommandPassesForLocalMainPagesAndIsRefusedForRemotePages) {
  const std::set<std::string> implemented{
      "plugin:app|name",          "plugin:app|version",         "plugin:app|identifier",
      "plugin:app|shell_version", "plugin:window|title",        "plugin:window|inner_size",
      "plugin:window|outer_size", "plugin:window|inner_position", "plugin:window|outer_position",
      "plugin:window|is_maximized", "plugin:window|is_minimized", "plugin:window|is_visible",
      "plugin:window|scale_factor"};
  for (const auto& c : all_commands(app.ctx.acl)) {
    SCOPED_TRACE(c.full);
    const shell::CommandReply local = call(c.full, local_origin);
    if (implemented.count(c.full)) {
      EXPECT_TRUE(local.ok) << local.json;
    } else {
      expect_error(local, "Command " + c.name + " not found");
    }
    for (const auto& origin : remote_origins) {
      SCOPED_TRACE("origin '" + origin + "'");
      expect_error(call(c.full, origin), not_allowed(c.full));
    }
    // The grant names the main window only.
    app.open_windows["other"] = std::make_shared<Window>("other");
    expect_error(call(c.full, local_origin, "other"), not_allowed(c.full));
  }
  EXPECT_TRUE(extension_calls.empty());
}

TEST_F(BridgeTest, ComponentCommandsOutsideTheTableAreRefusedForEveryPage) {
  for (const std::string full :
       {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|close",
        "plugin:window|create", "plugin:webview|create_webview_window", "plugin:webview|set_webview_size",
        "plugin:window|Title", "plugin:window|title ", "plugin:window", "plugin:|title",
        "plugin:log|log", "plugin:single-instance|anything", "plugin:nothing|here"}) {
    SCOPED_TRACE(full);
    expect_error(call(full, local_origin), not_allowed(full));
    expect_error(call(full, site_origin), not_allowed(full));
  }
  EXPECT_TRUE(extension_calls.empty());
  EXPECT_TRUE(main->log.empty());
}

TEST_F(BridgeTest, OpenerAndWindowStateCommandsAreRefusedForEveryPageAndNothingRuns) {
  std::vector<std::string> origins = remote_origins;
  origins.insert(origins.end(), {local_origin, "http://kelbrano.localhost", "https://kelbrano.localhost"});
  for (const std::string full :
       {"plugin:opener|open_url", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
        "plugin:window-state|save_window_state", "plugin:window-state|restore_state",
        "plugin:window-state|filename"}) {
    for (const auto& origin : origins) {
      SCOPED_TRACE(full + " from '" + origin + "'");
      expect_error(bridge->handle({full, R"({"url":"https://example.com/"})", bridge->key(), origin,
                                   "main", "main"}),
                   not_allowed(full));
    }
  }
  EXPECT_TRUE(extension_calls.empty());
}

TEST_F(BridgeTest, ApplicationCommandsAreNotFoundFromLocalAndRemotePagesAlike) {
  for (const std::string name : {"greet", "", "open_url", "Plugin:window|title", "plugin", "plugin|x",
                                 " plugin:window|title"}) {
    SCOPED_TRACE("'" + name + "'");
    for (const char* origin : {local_origin, site_origin, ""})
      expect_error(call(name, origin), "Command " + name + " not found");
  }
}

TEST_F(BridgeTest, AWrongKeyIsRefusedBeforeTheTablesAndRunsNothing) {
  // A grant that lets every page call the recorder, so that only the key stands in the way.
  shell::Grant anyone_remote{shell::PageOriginKind::remote, "*", {"*"}, {}, std::nullopt};
  shell::Grant anyone_local{shell::PageOriginKind::local, {}, {"*"}, {}, std::nullopt};
  app.ctx.acl.allowed["plugin:opener|open_url"] = {anyone_remote, anyone_local};

  const std::string key = bridge->key();
  std::string flipped = key;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string upper = key;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<std::string> wrong{"", flipped, key.substr(1), key + "0", upper == key ? "x" : upper,
                                       std::string(key.size(), '0')};
  for (const auto& k : wrong) {
    SCOPED_TRACE("key '" + k + "'");
    // A local page learns that the key is wrong, whatever it calls; so does
    // a remote page whose call a grant admits.
    for (const std::string command : {"plugin:opener|open_url", "plugin:window|title", "greet"})
      expect_error(call_with_key(k, command, local_origin), "invalid bridge key");
    expect_error(call_with_key(k, "plugin:opener|open_url", site_origin), "invalid bridge key");
    // A remote page's call that no grant admits is refused by its name
    // before the key is looked at: the answer is the same with any key.
    expect_error(call_with_key(k, "plugin:window|title", site_origin), not_allowed("plugin:window|title"));
    expect_error(call_with_key(k, "greet", site_origin), "Command greet not found");
  }
  EXPECT_TRUE(extension_calls.empty());

  // The same call with the right key goes through.
  EXPECT_TRUE(call("plugin:opener|open_url", site_origin).ok);
  EXPECT_EQ(extension_calls.size(), 1u);
}

TEST_F(BridgeTest, WhatIsRefusedBeforeTheBodyIsRead) {
  shell::Grant remote_site{shell::PageOriginKind::remote, "http://127.0.0.1:*", {"main"}, {}, std::nullopt};
  app.ctx.acl.allowed["plugin:opener|open_url"] = {remote_site};
  struct Case {
    std::string command;
    std::string origin;
    std::optional<std::string> refusal;  // nullopt: the body is needed
  };
  const std::string title = "plugin:window|title";
  const std::vector<Case> cases{
      // Local pages: the body holds the key, which is checked first.
      {title, local_origin, std::nullopt},
      {"greet", local_origin, std::nullopt},
      {"plugin:opener|open_url", local_origin, std::nullopt},
      {title, "http://kelbrano.localhost", std::nullopt},
      {title, "http://kelbrano.localhost:80", std::nullopt},
      {title, "https://kelbrano.localhost:443", std::nullopt},
      // Remote pages: refused by the name, unless a remote grant admits the call.
      {title, site_origin, not_allowed(title)},
      {title, "", not_allowed(title)},
      {title, "null", not_allowed(title)},
      {"greet", site_origin, "Command greet not found"},
      {"greet", "", "Command greet not found"},
      {"plugin:opener|open_url", site_origin, std::nullopt},
      {"plugin:opener|open_url", "https://www.kelbrano.com", not_allowed("plugin:opener|open_url")},
      // The asset host on another port is whatever server listens there.
      {title, "http://kelbrano.localhost:8080", not_allowed(title)},
      {title, "https://kelbrano.localhost:80", not_allowed(title)},
      {title, "http://kelbrano.localhost:443", not_allowed(title)},
      {title, "kelbrano://localhost:1", not_allowed(title)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from '" + c.origin + "'");
    const std::optional<shell::CommandReply> reply = bridge->refusal_before_body(c.command, c.origin, "main", "main");
    ASSERT_EQ(reply.has_value(), c.refusal.has_value());
    if (reply) expect_error(*reply, *c.refusal);
  }
  // Only the call's own window and web view labels open a grant.
  EXPECT_TRUE(bridge->refusal_before_body("plugin:opener|open_url", site_origin, "other", "other"));
}

TEST_F(BridgeTest, TheKeyIsRandomPerBridgeAndCarriedInThePageScript) {
  shell::Bridge other(app);
  EXPECT_EQ(bridge->key().size(), 64u);
  EXPECT_EQ(bridge->key().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(bridge->key(), other.key());
  const std::string script = bridge->page_script();
  EXPECT_NE(script.find(bridge->key()), std::string::npos);
  EXPECT_EQ(script.find(other.key()), std::string::npos);
}

TEST_F(BridgeTest, AppQueriesAnswerTheContext) {
  EXPECT_EQ(call("plugin:app|name", local_origin).json, "\"Kelbrano\"");
  EXPECT_EQ(call("plugin:app|version", local_origin).json, "\"0.1.0\"");
  EXPECT_EQ(call("plugin:app|identifier", local_origin).json, "\"com.kelbrano.desktop.test-bridge\"");
  EXPECT_EQ(call("plugin:app|shell_version", local_origin).json, "\"" + std::string(shell::shell_version) + "\"");
}

TEST_F(BridgeTest, WindowQueriesAnswerForTheCallingWindow) {
  main->title_text = "Kelbrano \"quoted\"";
  main->size = {1280, 800};
  main->position = {-20, 40};
  main->minimized = true;
  main->scale = 1.5;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"title", R"("Kelbrano \"quoted\"")"},
      {"inner_size", R"({"height":800,"width":1280})"},
      {"outer_size", R"({"height":839,"width":1296})"},
      {"inner_position", R"({"x":108,"y":131})"},
      {"outer_position", R"({"x":-20,"y":40})"},
      {"is_maximized", "false"},
      {"is_minimized", "true"},
      {"is_visible", "true"},
      {"scale_factor", "1.5"},
  };
  for (const auto& [command, json] : cases) {
    SCOPED_TRACE(command);
    const shell::CommandReply reply = call("plugin:window|" + command, local_origin);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, json);
  }
  EXPECT_TRUE(main->log.empty()) << "a query changed the window";

  main->failing.insert("title");
  expect_error(call("plugin:window|title", local_origin), "title failed");
  app.open_windows.clear();
  expect_error(call("plugin:window|title", local_origin), "window main not found");
}

TEST_F(BridgeTest, GrantedComponentCommandsReachTheirExtension) {
  shell::Grant local_main{shell::PageOriginKind::local, {}, {"main"}, {}, std::nullopt};
  for (const char* name : {"plugin:window-state|save_window_state", "plugin:window-state|missing",
                           "plugin:ghost|call", "plugin:menu|new"})
    app.ctx.acl.allowed[name] = {local_main};

  const shell::CommandReply saved =
      call("plugin:window-state|save_window_state", local_origin, "main", R"({"flags":63})");
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.json, "\"save_window_state\"");
  EXPECT_EQ(extension_calls, std::vector<std::string>{R"(window-state save_window_state main {"flags":63})"});

  expect_error(call("plugin:window-state|missing", local_origin), "Command missing not found");
  expect_error(call("plugin:ghost|call", local_origin), "plugin ghost not found");
  expect_error(call("plugin:menu|new", local_origin), "Command new not found");
  // Still refused for remote pages.
  expect_error(call("plugin:window-state|save_window_state", site_origin),
               not_allowed("plugin:window-state|save_window_state"));
  EXPECT_EQ(extension_calls.size(), 2u);
}

TEST_F(BridgeTest, GrantsMatchLabelPatternsAndTheirOriginKind) {
  using shell::Grant;
  using shell::PageOriginKind;
  struct Case {
    Grant grant;
    std::string label;
    std::string origin;
    bool allowed;
  };
  const std::vector<Case> cases{
      {{PageOriginKind::local, {}, {"ma*"}, {}, {}}, "main", local_origin, true},
      {{PageOriginKind::local, {}, {"m?in"}, {}, {}}, "main", local_origin, true},
      {{PageOriginKind::local, {}, {"*"}, {}, {}}, "other", local_origin, true},
      {{PageOriginKind::local, {}, {"mai"}, {}, {}}, "main", local_origin, false},
      {{PageOriginKind::local, {}, {}, {"main"}, {}}, "main", local_origin, true},  // web view label
      {{PageOriginKind::local, {}, {}, {}, {}}, "main", local_origin, false},
      {{PageOriginKind::local, {}, {"*"}, {}, {}}, "main", site_origin, false},
      {{PageOriginKind::remote, "http://127.0.0.1:*", {"main"}, {}, {}}, "main", site_origin, true},
      {{PageOriginKind::remote, "http://127.0.0.1:*", {"main"}, {}, {}}, "main", "https://www.kelbrano.com",
       false},
      {{PageOriginKind::remote, "*", {"main"}, {}, {}}, "main", local_origin, false},
  };
  app.open_windows["other"] = std::make_shared<Window>("other");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " from " + c.origin + " pattern " +
                 (c.grant.window_labels.empty() ? "-" : c.grant.window_labels[0]));
    app.ctx.acl.allowed["plugin:app|name"] = {c.grant};
    const shell::CommandReply reply = call("plugin:app|name", c.origin, c.label);
    EXPECT_EQ(reply.ok, c.allowed) << reply.json;
  }

  // The denied table wins over a matching grant.
  app.ctx.acl.allowed["plugin:app|name"] = {{PageOriginKind::local, {}, {"main"}, {}, {}}};
  app.ctx.acl.denied["plugin:app|name"] = {{PageOriginKind::local, {}, {"*"}, {}, {}}};
  expect_error(call("plugin:app|name", local_origin), not_allowed("plugin:app|name"));
}

}  // namespace
}  // namespace bridge_test
