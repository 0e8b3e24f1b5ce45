// The compiled navigation rules, run by the engine itself, against the
// decision over the same allow list: every address the list does not admit
// must be stopped by the rules as a main-frame load, and every address it
// admits must get past them.
// Requests go to a proxy on a closed loopback port, so nothing leaves the
// machine and an address the rules let through fails in another way.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

#include "navigation_policy.h"
#include "shell/gtk/navigation_filter.h"
#include "shell/navigation_allow_list.h"

namespace {

constexpr std::array<std::string_view, 2> hosts = {"www.kelbrano.com", "kelbrano.com"};

class Engine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  void SetUp() override {
    gchar* dir = g_dir_make_tmp("kelbrano-rules-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  static WebKitWebView* view_with(WebKitUserContentFilter* filter) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitWebContext* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_add_filter(content, filter);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    g_object_ref_sink(view);
    return view;
  }

  // Loads the address in the main frame: true when the rules stopped it.
  static bool stopped_by_rules(WebKitWebView* view, const char* address) {
    struct Outcome {
      GMainLoop* loop;
      bool stopped = false;
      bool done = false;
    } outcome{g_main_loop_new(nullptr, FALSE)};
    const gulong failed = g_signal_connect(
        view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
          auto* o = static_cast<Outcome*>(data);
          o->stopped = error->domain == WEBKIT_POLICY_ERROR && error->code == shell::gtk::content_blocked_error;
          o->done = true;
          g_main_loop_quit(o->loop);
          return TRUE;
        }),
        &outcome);
    const gulong changed = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          auto* o = static_cast<Outcome*>(data);
          if (event != WEBKIT_LOAD_COMMITTED) return;
          o->done = true;
          g_main_loop_quit(o->loop);
        }),
        &outcome);
    // An address that starts no load at all (an unknown blob) was not stopped.
    const guint timer = g_timeout_add_seconds(20, +[](gpointer data) {
      g_main_loop_quit(static_cast<Outcome*>(data)->loop);
      return G_SOURCE_REMOVE;
    }, &outcome);
    webkit_web_view_load_uri(view, address);
    g_main_loop_run(outcome.loop);
    if (outcome.done) g_source_remove(timer);
    g_signal_handler_disconnect(view, failed);
    g_signal_handler_disconnect(view, changed);
    webkit_web_view_stop_loading(view);
    g_main_loop_unref(outcome.loop);
    return outcome.stopped;
  }

  void check(const char* site_text, const std::vector<const char*>& addresses) {
    auto site = url::parse(site_text);
    ASSERT_TRUE(site);
    const shell::NavigationAllowList list = kelbrano::navigation_allow_list(*site.url, hosts);
    const std::string json = shell::content_rules_json(list);
    auto filter = shell::gtk::compile_content_rules(json, dir_);
    ASSERT_TRUE(filter) << filter.message();
    WebKitWebView* view = view_with(*filter);
    webkit_user_content_filter_unref(*filter);
    for (const char* address : addresses) {
      auto parsed = url::parse(address);
      ASSERT_TRUE(parsed) << address;
      const bool allowed = list.admits(*parsed.url);
      EXPECT_EQ(stopped_by_rules(view, parsed.url->href().c_str()), !allowed)
          << site_text << " -> " << address << (allowed ? ": allowed, yet stopped" : ": refused, yet let through");
    }
    g_object_unref(view);
  }

  std::string dir_;
};

TEST_F(Engine, TheCompiledRulesAgreeWithThePolicy) {
  check("https://www.kelbrano.com",
        {
            "kelbrano://localhost/index.html",
            "https://www.kelbrano.com/desktop/launch",
            "https://user@www.kelbrano.com/x",
            "https://user:pw@kelbrano.com:8443/?q#f",
            "https://www.kelbrano.com:8443/any/port",
            "https://www.kelbrano.com@evil.example/",
            "https://user@evil.example/@www.kelbrano.com/",
            "https://kelbrano.com.evil.example/",
            "https://app.kelbrano.com/",
            "http://www.kelbrano.com/",
            "http://kelbrano.localhost/index.html",
            "https://kelbrano.localhost:8443/x",
            "about:blank",
            "blob:https://www.kelbrano.com/1234",
            "blob:kelbrano://localhost/1234",
            "blob:https://evil.example/1234",
            "blob:https://www.kelbrano.com@evil.example/1234",
            "mailto:someone@example.com",
            "tel:+1-555-0100",
            "ftp://127.0.0.1/file",
            "view-source:https://www.kelbrano.com/",
            "unknown:thing",
        });
  check("http://127.0.0.1:38417",
        {
            "http://127.0.0.1:38417/desktop/launch",
            "http://user@127.0.0.1:38417/x",
            "http://user:p%40ss@127.0.0.1:38417/?q",
            "http://127.0.0.1:38417@localhost:38419/",
            "http://127.0.0.1:38418/",
            "http://localhost:38417/",
            "blob:http://127.0.0.1:38417/1234",
            "blob:http://localhost:38419/1234",
        });
}

// A compiled file is kept between runs, but only used when it is exactly
// what was compiled: a damaged or planted one is replaced.
TEST_F(Engine, ABadStoredRuleFileIsReplaced) {
  auto site = url::parse("http://127.0.0.1:38417");
  const std::string json = shell::content_rules_json(kelbrano::navigation_allow_list(*site.url, hosts));
  const std::string file = dir_ + "/" + shell::gtk::stored_rules_file_name(shell::gtk::content_rules_id(json));
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto first = shell::gtk::compile_content_rules(json, dir_);
  ASSERT_TRUE(first) << first.message();
  webkit_user_content_filter_unref(*first);
  const std::string good = read(file);
  ASSERT_FALSE(good.empty());

  struct Damage {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"one bit flipped", [&] {
         std::string bad = good;
         bad[bad.size() / 2] ^= 0x10;
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
       }},
      {"cut short", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << good.substr(0, 40); }},
      {"a FIFO", [&] {
         std::filesystem::remove(file);
         ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
       }},
      {"a folder", [&] {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    damage.apply();
    auto again = shell::gtk::compile_content_rules(json, dir_);
    ASSERT_TRUE(again) << again.message();
    webkit_user_content_filter_unref(*again);
    EXPECT_EQ(read(file), good) << "compiled again in place";
    if (std::filesystem::is_directory(file)) std::filesystem::remove_all(file);
  }
}

// A store folder that cannot be used: the rules are compiled in a private
// folder of the run instead.
TEST_F(Engine, AnUnusableFolderFallsBackToAPrivateOne) {
  auto site = url::parse("http://127.0.0.1:38417");
  const std::string json = shell::content_rules_json(kelbrano::navigation_allow_list(*site.url, hosts));
  const std::string plain_file = dir_ + "/a-file";
  std::ofstream(plain_file) << "x";
  for (const std::string& store : {plain_file, plain_file + "/below-a-file"}) {
    SCOPED_TRACE(store);
    auto filter = shell::gtk::compile_content_rules(json, store);
    ASSERT_TRUE(filter) << filter.message();
    WebKitWebView* view = view_with(*filter);
    webkit_user_content_filter_unref(*filter);
    EXPECT_TRUE(stopped_by_rules(view, "http://localhost:38419/")) << "the rules are in force";
    g_object_unref(view);
  }

}

}  // namespace

namespace {

// Run by its own test entry, with neither a runtime nor a temporary folder
// that can be used: the failure says which folders and why.
TEST(NoUsableFolder, TheFailureNamesBothFoldersAndWhy) {
  const std::string nowhere = g_getenv("TMPDIR") ? g_getenv("TMPDIR") : "";
  ASSERT_FALSE(nowhere.empty()) << "run with TMPDIR naming a folder that does not exist";
  const std::string blocker = (std::filesystem::current_path() / "rules-store-blocker").string();
  std::ofstream(blocker) << "a file where a folder should be";
  const std::string store = blocker + "/navigation-rules";
  auto site = url::parse("http://127.0.0.1:38417");
  const std::string json = shell::content_rules_json(kelbrano::navigation_allow_list(*site.url, hosts));
  auto failed = shell::gtk::compile_content_rules(json, store);
  std::filesystem::remove(blocker);
  ASSERT_FALSE(failed);
  const std::string& message = failed.message();
  EXPECT_EQ(message.rfind("the navigation rules do not compile in " + store + " (Not a directory) nor in " +
                              nowhere + "/kelbrano-rules-",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("(No such file or directory)"), std::string::npos) << message;
}

}  // namespace
