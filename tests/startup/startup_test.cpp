#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <sstream>

#include "config/identity.h"
#include "desktop_marker.h"
#include "fake_shell.h"
#include "lib/extensions.h"
#include "lib/startup.h"
#include "main_window.h"
#include "text/trim.h"

namespace {

// Records what the shell was asked to do; runs the setup step and then ends
// the "process" as the real shell does when the window closes.
struct RecordingExtension : shell::Extension {
  RecordingExtension(std::string n, std::vector<std::string>* log) : name_(std::move(n)), log_(log) {}
  std::string_view name() const override { return name_; }
  shell::Status initialize(shell::App&) override {
    log_->push_back("init " + name_);
    return shell::Status::success();
  }
  std::string name_;
  std::vector<std::string>* log_;
};

struct FakePlatform : shell::Platform {
  std::vector<std::string> log;
  std::string fail_build;
  bool run_closes_window = true;
  fake::FakeApp* last_app = nullptr;

  shell::Result<std::unique_ptr<shell::BuiltShell>> build(shell::ProgramParts builder,
                                                           shell::PackagedConfig context) override {
    log.push_back("build");
    if (!fail_build.empty()) return shell::Result<std::unique_ptr<shell::BuiltShell>>::failure(fail_build);
    struct Runner : shell::BuiltShell {
      FakePlatform* platform;
      std::unique_ptr<fake::FakeApp> app = std::make_unique<fake::FakeApp>();
      shell::SetupStep setup;
      [[noreturn]] void run(std::function<void(const shell::Status&)> on_failure) override {
        platform->log.push_back("run");
        shell::Status status = setup(*app);
        if (!status) {
          on_failure(status);
          std::abort();
        }
        app->close_and_exit("main");
        throw fake::ProcessExit{0};
      }
    };
    auto runner = std::make_unique<Runner>();
    runner->platform = this;
    runner->app->ctx = std::move(context);
    runner->app->registered = std::move(builder.extensions);
    runner->setup = std::move(builder.setup);
    for (auto& e : runner->app->registered) (void)e->initialize(*runner->app);
    last_app = runner->app.get();
    return std::unique_ptr<shell::BuiltShell>(std::move(runner));
  }
};

kelbrano::StartupParts parts(std::string_view site, std::vector<std::string>* log) {
  return {site,
          [log] {
            kelbrano::ProgramExtensions extensions;
            for (const char* n : {"single-instance", "opener", "window-state"})
              extensions.registered.push_back(std::make_unique<RecordingExtension>(n, log));
            return extensions;
          },
          [] {
            shell::PackagedConfig c;
            c.product_name = "Kelbrano";
            return c;
          }};
}

TEST(Startup, AnInvalidSiteAddressStopsBeforeAnythingIsBuilt) {
  FakePlatform platform;
  std::ostringstream err;
  std::vector<std::string> log;
  EXPECT_EQ(kelbrano::start(platform, err, parts("www.kelbrano.com", &log)), 1);
  EXPECT_EQ(err.str().rfind("KELBRANO_URL is not a valid URL: ", 0), 0u) << err.str();
  EXPECT_GT(err.str().size(), std::string("KELBRANO_URL is not a valid URL: \n").size());
  EXPECT_TRUE(platform.log.empty());
  EXPECT_TRUE(log.empty());
}

TEST(Startup, ExtensionsAreInitialisedInOrderThenTheWindowOpensAndTheProcessEndsWithZero) {
  FakePlatform platform;
  std::ostringstream err;
  std::vector<std::string> log;
  try {
    kelbrano::start(platform, err, parts("https://www.kelbrano.com", &log));
    FAIL() << "start returned";
  } catch (const fake::ProcessExit& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"init single-instance", "init opener", "init window-state"}));
  EXPECT_EQ(platform.log, (std::vector<std::string>{"build", "run"}));
  EXPECT_TRUE(err.str().empty());
}

TEST(Startup, TheRealExtensionListKeepsItsOrder) {
  std::vector<std::string> names;
  for (const auto& e : kelbrano::registered_extensions().registered) names.emplace_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "opener", "window-state"}));
}

TEST(Startup, TheConfigurationIsBuiltOnAWorkerWithAnEightMebibyteStack) {
  FakePlatform platform;
  std::ostringstream err;
  std::vector<std::string> log;
  auto p = parts("https://www.kelbrano.com", &log);
  size_t stack = 0;
  bool on_worker = false;
#ifdef _WIN32
  const DWORD main_thread = GetCurrentThreadId();
  p.build_configuration = [&] {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    stack = size_t(high - low);
    on_worker = GetCurrentThreadId() != main_thread;
    return shell::PackagedConfig{};
  };
#else
  const pthread_t main_thread = pthread_self();
  p.build_configuration = [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    on_worker = !pthread_equal(main_thread, pthread_self());
    return shell::PackagedConfig{};
  };
#endif
  try {
    kelbrano::start(platform, err, p);
  } catch (const fake::ProcessExit&) {
  }
  EXPECT_TRUE(on_worker);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, AFailingConfigurationEndsWithStatus101) {
  FakePlatform platform;
  std::ostringstream err;
  std::vector<std::string> log;
  auto p = parts("https://www.kelbrano.com", &log);
  p.build_configuration = []() -> shell::PackagedConfig { throw std::runtime_error("boom"); };
  EXPECT_EQ(kelbrano::start(platform, err, p), 101);
  EXPECT_FALSE(err.str().empty());
  EXPECT_TRUE(platform.log.empty());
}

TEST(Startup, AShellThatCannotBeBuiltStopsWithItsError) {
  FakePlatform platform;
  platform.fail_build = "cannot open the display";
  std::ostringstream err;
  std::vector<std::string> log;
  EXPECT_EQ(kelbrano::start(platform, err, parts("https://www.kelbrano.com", &log)), 1);
  EXPECT_EQ(err.str(), "error while running Kelbrano: cannot open the display\n");
}

TEST(StartupDeathTest, AFailingSetupStepStopsWithItsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct : FakePlatform {
          shell::Result<std::unique_ptr<shell::BuiltShell>> build(shell::ProgramParts b,
                                                                   shell::PackagedConfig c) override {
            auto r = FakePlatform::build(std::move(b), std::move(c));
            last_app->fail_create_window = "no WebView2 runtime";
            return r;
          }
        } platform;
        std::vector<std::string> log;
        kelbrano::start(platform, std::cerr, parts("https://www.kelbrano.com", &log));
      },
      testing::ExitedWithCode(1), "Failed to setup app: no WebView2 runtime");
}

TEST(MainWindow, SettingsAndTheMarkerScript) {
  auto site = url::parse("https://www.kelbrano.com");
  ASSERT_TRUE(site);
  fake::FakeApp app;
  ASSERT_TRUE(kelbrano::setup_main_window(app, *site.url, {}));
  auto window = app.open_windows.at("main");
  const auto& o = window->options;
  EXPECT_EQ(o.title, "Kelbrano");
  EXPECT_EQ(o.app_path, "index.html");
  EXPECT_EQ(o.inner_size.width, 1280);
  EXPECT_EQ(o.inner_size.height, 800);
  ASSERT_TRUE(o.min_inner_size);
  EXPECT_EQ(o.min_inner_size->width, 1024);
  EXPECT_EQ(o.min_inner_size->height, 600);
  ASSERT_EQ(o.init_scripts.size(), 1u);
  EXPECT_EQ(o.init_scripts[0],
            "if (!('__KELBRANO_DESKTOP__' in window)) { Object.defineProperty(window, "
            "'__KELBRANO_DESKTOP__', { value: Object.freeze({\"siteUrl\":\"https://www.kelbrano.com\","
            "\"version\":\"" + std::string(kelbrano::config::version) + "\"}) }); }");
  EXPECT_TRUE(o.on_navigation);
  EXPECT_TRUE(o.on_new_window);
}

TEST(MainWindow, AWindowThatCannotBeCreatedIsTheSetupStepsError) {
  fake::FakeApp app;
  app.fail_create_window = "no runtime";
  auto site = url::parse("https://www.kelbrano.com");
  auto status = kelbrano::setup_main_window(app, *site.url, {});
  EXPECT_FALSE(status);
  EXPECT_EQ(status.message(), "no runtime");
}

TEST(Marker, SiteUrlLosesEveryTrailingSlashAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.kelbrano.com", "https://www.kelbrano.com"},
      {"https://www.kelbrano.com///", "https://www.kelbrano.com"},
      {"https://example.com/app/", "https://example.com/app"},
      {"https://example.com/app//", "https://example.com/app"},
      {"https://example.com/app/?q=a/", "https://example.com/app/?q=a"},
      {"https://example.com/#/", "https://example.com/#"},
      {"HTTP://Example.COM:80/", "http://example.com"},
  };
  for (const auto& [in, want] : cases) {
    auto parsed = url::parse(in);
    ASSERT_TRUE(parsed) << in;
    EXPECT_EQ(text::trim_trailing_slashes(parsed.url->href()), want) << in;
  }
}

TEST(Marker, CompactSortedAndEscaped) {
  EXPECT_EQ(kelbrano::marker_json("https://www.kelbrano.com", "0.1.0"),
            R"({"siteUrl":"https://www.kelbrano.com","version":"0.1.0"})");
  EXPECT_EQ(kelbrano::marker_json("a\"b\\c", "1"), R"({"siteUrl":"a\"b\\c","version":"1"})");
}

}  // namespace

#ifndef _WIN32
#include <cstdlib>

#include "config/default_icon.h"
#include "config/folders.h"

namespace {

using kelbrano::config::FolderKind;

// Sets environment variables for one case and puts them back afterwards.
struct ScopedEnv {
  explicit ScopedEnv(std::vector<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(Folders, XdgVariablesWhenAbsoluteElseTheHomeFolders) {
  const std::string id = "com.kelbrano.desktop.test-startup";
  struct Case {
    FolderKind kind;
    const char* variable;
    const char* value;
    std::string expected;
  } cases[] = {
      {FolderKind::roaming_config, "XDG_CONFIG_HOME", "/x/config", "/x/config/" + id},
      {FolderKind::local_data, "XDG_DATA_HOME", "/x/data", "/x/data/" + id},
      {FolderKind::local_cache, "XDG_CACHE_HOME", "/x/cache", "/x/cache/" + id},
      // Relative or empty values are not folders: the home folder's own.
      {FolderKind::roaming_config, "XDG_CONFIG_HOME", "relative", "/h/.config/" + id},
      {FolderKind::local_data, "XDG_DATA_HOME", "", "/h/.local/share/" + id},
      {FolderKind::local_cache, "XDG_CACHE_HOME", nullptr, "/h/.cache/" + id},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"HOME", "/h"}, {c.variable, c.value}});
    auto folder = kelbrano::config::resolve_folder(c.kind);
    ASSERT_TRUE(folder) << c.variable;
    EXPECT_EQ(folder->string(), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

TEST(Folders, WithoutHomeTheAccountsHomeFolder) {
  ScopedEnv env({{"HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}});
  auto folder = kelbrano::config::resolve_folder(FolderKind::roaming_config);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  EXPECT_EQ(folder->parent_path().filename(), ".config");
}

TEST(DefaultIcon, TheEmbeddedIconDecodesToWholeRgbaRows) {
  auto icon = kelbrano::config::load_default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  ASSERT_EQ(icon->rgba.size(), size_t(icon->width) * icon->height * 4);
  // The icon has a transparent corner and an opaque middle.
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[(size_t(128) * icon->width + 128) * 4 + 3], 255);
}

}  // namespace
#endif

TEST(ResultDeathTest, ReadingTheValueOfAFailedResultEndsTheProcessWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto failed = shell::Result<std::string>::failure("no such window");
  EXPECT_DEATH((void)failed.value(), "value of a failed result read: no such window");
  EXPECT_DEATH((void)failed->size(), "no such window");
  shell::Result<std::string> good(std::string("main"));
  EXPECT_EQ(*good, "main");
}
