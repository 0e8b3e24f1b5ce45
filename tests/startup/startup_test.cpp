/*
 * Runs kelbrano::start on a shell without a real window system and judges it by its exit status,
 * its error text and the order of the entries in one log. Fake extensions write that log, and a
 * fake platform queues the user's close of the main window, so that a successful run ends by
 * itself. Further tests call single layers directly: the shell core, the main window's setup and
 * navigation, the marker's JSON, the folder lookup from environment variables (not on Windows) and
 * the check on failed results. Where start-up stops early, the missing log entries and builds are
 * the evidence of how far it got.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <array>
#include <sstream>
#include <string_view>

#include "config/identity.h"
#include "desktop_marker.h"
#include "external_opener.h"
#include "lib/extensions.h"
#include "lib/startup.h"
#include "main_window.h"
#include "shell/null/null_backend.h"
#include "text/trim.h"

namespace {

using Log = std::vector<std::string>;

// Logs what the shell tells it, and adds a script of its own to every page.
struct RecordingExtension : shell::Extension {
  // The log is borrowed and must be alive for every callback. Extensions of one test share it,
  // which is what makes the order between them visible.
  RecordingExtension(std::string n, Log* log) : name_(std::move(n)), log_(log) {}
  std::string_view name() const override { return name_; }
  // Logs before it reports success, so that a derived class can call this for the entry and still
  // return a failure of its own, as Refusing does below.
  shell::Status initialize(shell::App&) override {
    log_->push_back("init " + name_);
    return shell::Status::success();
  }
  // A JavaScript comment has no effect in a page, but its text shows where the extension's script
  // landed in a window's script list.
  std::vector<std::string> init_scripts() const override { return {"/* " + name_ + " */"}; }
  void on_window_created(shell::App&, shell::Window& window) override {
    log_->push_back("created " + name_ + " " + window.label());
  }
  // Window events of other kinds leave no entry, so the exact comparisons of the log do not depend
  // on them.
  void on_window_event(shell::App&, shell::Window&, const shell::WindowEvent& event) override {
    if (event.kind == shell::WindowEventKind::close_requested) log_->push_back("close_requested " + name_);
    if (event.kind == shell::WindowEventKind::destroyed) log_->push_back("destroyed " + name_);
  }
  void on_exit(shell::App&) override { log_->push_back("exit " + name_); }
  void cleanup() override { log_->push_back("cleanup " + name_); }
  std::string name_;
  Log* log_;
};

// The shell on the null backend, whose user closes the main window once the
// setup step has opened it.
struct NullPlatform : shell::Platform {
  // One entry for each call of build; an empty list means start-up stopped before it asked for a
  // shell.
  Log builds;
  std::string fail_start;          // the window system does not start, with this text
  std::string fail_create_window;  // no window can be made, with this text

  // The functions made here capture this platform and read the failure texts from it, so a test
  // sets those before start and keeps the platform alive throughout.
  shell::Result<std::unique_ptr<shell::BuiltShell>> build(shell::ProgramParts parts,
                                                           shell::PackagedConfig config) override {
    builds.push_back("build");
    shell::NativeParts native = shell::null::native_parts([this](shell::null::NullBackend& backend) {
      backend.fail_create_window = fail_create_window;
      // The window is looked up when the step runs, not when it is queued, because the setup step
      // has yet to create it. Without a window the step does nothing.
      backend.steps.push_back([&backend] {
        if (auto* window = backend.window("main")) window->close_by_user();
      });
    });
    // Only a test that wants the failure replaces the start function; otherwise the null backend's
    // own stays in place.
    if (!fail_start.empty())
      native.start_backend = [this](shell::Core&) {
        return shell::Result<std::unique_ptr<shell::Backend>>::failure(fail_start);
      };
    return shell::CorePlatform(std::move(native)).build(std::move(parts), std::move(config));
  }
};

constexpr std::array<std::string_view, 2> site_hosts = {"www.kelbrano.com", "kelbrano.com"};
constexpr std::string_view identifier = "com.kelbrano.desktop.test-startup";

// Extensions and configuration are passed as functions for start to call, so a test can replace
// one of them and keep the rest. The log pointer is captured, so the log must outlive the run.
kelbrano::StartupParts parts(std::string_view site, Log* log) {
  return {site, site_hosts,
          [log] {
            kelbrano::ProgramExtensions extensions;
            // The same names in the same order as the program's real list, which
            // TheRealExtensionListKeepsItsOrder checks separately.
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

// Runs start-up to the end of the process; the status it ends with.
int start_to_end(shell::Platform& platform, std::ostream& err, const kelbrano::StartupParts& p) {
  // A run that gets as far as ending the process throws ProcessEnd on the null backend, which
  // keeps the test program alive; its status is returned as if start had. Tests whose start-up
  // stops earlier call kelbrano::start directly.
  try {
    return kelbrano::start(platform, err, p);
  } catch (const shell::null::ProcessEnd& end) {
    return end.status;
  }
}

TEST(Startup, AnInvalidSiteAddressStopsBeforeAnythingIsBuilt) {
  NullPlatform platform;
  std::ostringstream err;
  Log log;
  // Without a scheme the text is no absolute URL, so it fails to parse although it names one of
  // the site's hosts.
  EXPECT_EQ(kelbrano::start(platform, err, parts("www.kelbrano.com", &log)), 1);
  EXPECT_EQ(err.str().rfind("KELBRANO_URL is not a valid URL: ", 0), 0u) << err.str();
  // Longer than the prefix and the line end together, so some reason must stand between them; its
  // wording is left open.
  EXPECT_GT(err.str().size(), std::string("KELBRANO_URL is not a valid URL: \n").size());
  EXPECT_TRUE(platform.builds.empty());
  EXPECT_TRUE(log.empty());
}

TEST(Startup, ExtensionsInOrderThenTheWindowThenTheExitEventThenCleanupAndStatusZero) {
  NullPlatform platform;
  std::ostringstream err;
  Log log;
  EXPECT_EQ(start_to_end(platform, err, parts("https://www.kelbrano.com", &log)), 0);
  // Each stage passes through all three extensions in registration order before the next stage
  // begins. Cleanup keeps that order too; it is not reversed.
  EXPECT_EQ(log, (Log{"init single-instance", "init opener", "init window-state",
                      "created single-instance main", "created opener main", "created window-state main",
                      "close_requested single-instance", "close_requested opener", "close_requested window-state",
                      "destroyed single-instance", "destroyed opener", "destroyed window-state",
                      "exit single-instance", "exit opener", "exit window-state",
                      "cleanup single-instance", "cleanup opener", "cleanup window-state"}));
  EXPECT_EQ(platform.builds, Log{"build"});
  EXPECT_TRUE(err.str().empty());
}

TEST(Startup, TheRealExtensionListKeepsItsOrder) {
  std::vector<std::string> names;
  // The names are copied into strings because name() returns a view into an extension, and the
  // extensions are gone once the loop ends.
  for (const auto& e : kelbrano::registered_extensions(identifier).registered) names.emplace_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "opener", "window-state"}));
}

TEST(Startup, TheConfigurationIsBuiltOnAWorkerWithAnEightMebibyteStack) {
  NullPlatform platform;
  std::ostringstream err;
  Log log;
  auto p = parts("https://www.kelbrano.com", &log);
  // Written on the worker through references and read here after start has ended. That works
  // because the build needs the finished configuration, so start cannot get past the worker.
  size_t stack = 0;
  bool on_worker = false;
#ifdef _WIN32
  const DWORD main_thread = GetCurrentThreadId();
  p.build_configuration = [&] {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    // The two limits enclose the thread's whole stack region, so their difference is its size.
    stack = size_t(high - low);
    on_worker = GetCurrentThreadId() != main_thread;
    return shell::PackagedConfig{};
  };
#else
  const pthread_t main_thread = pthread_self();
  p.build_configuration = [&] {
    pthread_attr_t attr;
    // Fills attr with the attributes of the running thread, including its actual stack size; an
    // attribute object filled this way has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    on_worker = !pthread_equal(main_thread, pthread_self());
    return shell::PackagedConfig{};
  };
#endif
  EXPECT_EQ(start_to_end(platform, err, p), 0);
  EXPECT_TRUE(on_worker);
  // 8 * 1024 * 1024 is 8388608 bytes. The check is for at least that much, since a system may
  // round a stack size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(Startup, AFailingConfigurationEndsWithStatus101) {
  NullPlatform platform;
  std::ostringstream err;
  Log log;
  auto p = parts("https://www.kelbrano.com", &log);
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a function returning a configuration. The exception must come back from start as
  // status 101, not escape from it.
  p.build_configuration = []() -> shell::PackagedConfig { throw std::runtime_error("boom"); };
  EXPECT_EQ(kelbrano::start(platform, err, p), 101);
  EXPECT_FALSE(err.str().empty());
  EXPECT_TRUE(platform.builds.empty());
}

TEST(Startup, AShellThatCannotBeBuiltStopsWithItsErrorAfterTheExtensions) {
  NullPlatform platform;
  platform.fail_start = "cannot open the display";
  std::ostringstream err;
  Log log;
  EXPECT_EQ(kelbrano::start(platform, err, parts("https://www.kelbrano.com", &log)), 1);
  EXPECT_EQ(err.str(), "error while running Kelbrano: cannot open the display\n");
  // The extensions are initialized before the backend is started, and no cleanup entry follows
  // when that start fails.
  EXPECT_EQ(log, (Log{"init single-instance", "init opener", "init window-state"}));
}

TEST(Startup, AFailingExtensionStopsTheBuildNamingIt) {
  // Makes its entry through the base class and then fails, so the log proves that it was reached.
  struct Refusing : RecordingExtension {
    using RecordingExtension::RecordingExtension;
    shell::Status initialize(shell::App& app) override {
      (void)RecordingExtension::initialize(app);
      return shell::Status::failure("not today");
    }
  };
  NullPlatform platform;
  std::ostringstream err;
  Log log;
  auto p = parts("https://www.kelbrano.com", &log);
  p.extensions = [&log] {
    kelbrano::ProgramExtensions extensions;
    extensions.registered.push_back(std::make_unique<RecordingExtension>("single-instance", &log));
    extensions.registered.push_back(std::make_unique<Refusing>("opener", &log));
    extensions.registered.push_back(std::make_unique<RecordingExtension>("window-state", &log));
    return extensions;
  };
  EXPECT_EQ(kelbrano::start(platform, err, p), 1);
  // Three parts joined: the general prefix, the name of the extension that failed, and its own
  // message "not today".
  EXPECT_EQ(err.str(), "error while running Kelbrano: extension opener: not today\n");
  // No "init window-state": the first failure ends the round, and extensions registered after it
  // are not initialized.
  EXPECT_EQ(log, (Log{"init single-instance", "init opener"}));
}

TEST(StartupDeathTest, AFailingSetupStepRunsTheCleanupThenStopsWithItsError) {
  // This style runs the test program anew for the child process instead of going on from a bare
  // fork, which matters because start uses a worker thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so its log cannot be read here; the order of cleanup
  // and failure is compared in the next test. The error stream has to be std::cerr, as the
  // expected text is matched against what the child writes to standard error.
  EXPECT_EXIT(
      {
        NullPlatform platform;
        platform.fail_create_window = "no WebView2 runtime";
        Log log;
        (void)kelbrano::start(platform, std::cerr, parts("https://www.kelbrano.com", &log));
      },
      testing::ExitedWithCode(1), "Failed to setup app: no WebView2 runtime");
}

TEST(Startup, AFailingSetupStepRunsTheCleanupBeforeTheFailureHandler) {
  Log log;
  shell::ProgramParts program;
  program.extensions.push_back(std::make_unique<RecordingExtension>("window-state", &log));
  program.setup = [](shell::App&) { return shell::Status::failure("no window today"); };
  auto started = shell::null::start(std::move(program));
  ASSERT_TRUE(started) << started.message();
  // The handler stands in for the one that would end the process. Its ProcessEnd is turned into
  // run's return value, so 3 shows that the status came from the handler.
  const int status = shell::null::run(*started->core, [&log](const shell::Status& failure) {
    log.push_back("failure " + failure.message());
    throw shell::null::ProcessEnd{3};
  });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(log, (Log{"init window-state", "cleanup window-state", "failure no window today"}));
}

TEST(Startup, ExitProcessRunsTheCleanupOnceWithoutTheExitEvent) {
  Log log;
  shell::ProgramParts program;
  program.extensions.push_back(std::make_unique<RecordingExtension>("opener", &log));
  program.extensions.push_back(std::make_unique<RecordingExtension>("window-state", &log));
  auto started = shell::null::start(std::move(program));
  ASSERT_TRUE(started) << started.message();
  shell::Core& core = *started->core;
  // Queued, not called here, so that the process ends from inside the running loop.
  started->backend->steps.push_back([&core] { core.exit_process(7); });
  EXPECT_EQ(shell::null::run(core), 7);
  // The cleanup entries follow the init entries directly: there are no "exit" entries, and each
  // extension is cleaned up once.
  EXPECT_EQ(log, (Log{"init opener", "init window-state", "cleanup opener", "cleanup window-state"}));
}

// ----- the main window, on the null backend ---------------------------------------

struct MainWindowTest : ::testing::Test {
  // No setup step is given, so each test calls setup_main_window itself. A failed assertion here
  // keeps the test body from running, so started is filled whenever one does.
  void SetUp() override {
    shell::ProgramParts program;
    program.extensions.push_back(std::make_unique<RecordingExtension>("window-state", &log));
    auto s = shell::null::start(std::move(program));
    ASSERT_TRUE(s) << s.message();
    started = std::move(*s);
  }
  shell::Core& core() { return *started.core; }
  shell::null::NullBackend& backend() { return *started.backend; }
  // An opener that records instead of opening.
  kelbrano::AddressOpener open_address() {
    return [this](const url::Url& address) { opened.push_back(address.href()); };
  }

  shell::null::Started started;
  std::vector<std::string> opened;
  Log log;
};

TEST_F(MainWindowTest, SettingsScriptsInTheirOrderAndTheLauncherPage) {
  auto site = url::parse("https://www.kelbrano.com");
  ASSERT_TRUE(site);
  ASSERT_TRUE(kelbrano::setup_main_window(core(), *site.url, site_hosts, open_address()));
  shell::null::NullWindow* window = backend().window("main");
  ASSERT_NE(window, nullptr);
  const auto& o = window->options();
  EXPECT_EQ(o.title, "Kelbrano");
  // The title is checked in both places: the options given to the backend and the core's own
  // window.
  EXPECT_EQ(*core().window("main")->title(), "Kelbrano");
  EXPECT_EQ(o.app_path, "index.html");
  EXPECT_EQ(o.inner_size.width, 1280);
  EXPECT_EQ(o.inner_size.height, 800);
  ASSERT_TRUE(o.min_inner_size);
  EXPECT_EQ(o.min_inner_size->width, 1024);
  EXPECT_EQ(o.min_inner_size->height, 600);
  // The test for an existing property lets the script run twice in one page: defining the property
  // again with a new object would throw, since it is not configurable. The site address has lost
  // the slash that parsing adds, and the version is read from the configuration, so a new version
  // does not break the comparison.
  const std::string marker =
      "if (!('__KELBRANO_DESKTOP__' in window)) { Object.defineProperty(window, "
      "'__KELBRANO_DESKTOP__', { value: Object.freeze({\"siteUrl\":\"https://www.kelbrano.com\","
      "\"version\":\"" + std::string(kelbrano::config::version) + "\"}) }); }";
  ASSERT_EQ(o.init_scripts, std::vector<std::string>{marker});
  // The bridge's page script, then the extensions', then the window's own.
  EXPECT_EQ(window->scripts(), (std::vector<std::string>{core().bridge().page_script(), "/* window-state */", marker}));
  // Announced, then shown on the launcher.
  EXPECT_EQ(log, (Log{"init window-state", "created window-state main"}));
  EXPECT_TRUE(window->visible);
  // The options' app_path, "index.html", behind the program's own scheme and host.
  EXPECT_EQ(window->url, "kelbrano://localhost/index.html");
}

TEST_F(MainWindowTest, NavigationsStayOnTheSiteAndEverythingElseIsHandedOff) {
  ASSERT_TRUE(
      kelbrano::setup_main_window(core(), *url::parse("https://www.kelbrano.com").url, site_hosts, open_address()));
  shell::null::NullWindow& window = *backend().window("main");
  EXPECT_TRUE(window.navigate("https://www.kelbrano.com/desktop/launch"));
  EXPECT_EQ(window.url, "https://www.kelbrano.com/desktop/launch");
  EXPECT_FALSE(window.navigate("https://example.com/elsewhere"));
  // Refused and not handed to the opener either: neither this address nor the next text appears in
  // the list of opened addresses below.
  EXPECT_FALSE(window.navigate("javascript:alert(1)"));
  EXPECT_FALSE(window.navigate("not an address"));
  // A refused navigation leaves the current page where it was.
  EXPECT_EQ(window.url, "https://www.kelbrano.com/desktop/launch");
  // A request for a new window goes to the opener even when the address is on the site; only
  // navigation within the window may stay there.
  window.request_new_window("https://www.kelbrano.com/page");
  window.request_new_window("mailto:a@b.c");
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://example.com/elsewhere", "https://www.kelbrano.com/page", "mailto:a@b.c"}));
  EXPECT_EQ(core().windows().size(), 1u) << "no second window, ever";
}

TEST_F(MainWindowTest, OneWindowALabelAndAWindowThatCannotBeCreatedIsTheSetupStepsError) {
  auto site = url::parse("https://www.kelbrano.com");
  ASSERT_TRUE(kelbrano::setup_main_window(core(), *site.url, site_hosts, open_address()));
  auto again = kelbrano::setup_main_window(core(), *site.url, site_hosts, open_address());
  EXPECT_FALSE(again);
  EXPECT_EQ(again.message(), "a window labelled main already exists");

  (*backend().window("main")).close_by_user();
  // Closing frees the label, so the next attempt can fail only for the reason set on the backend,
  // not because of a duplicate.
  EXPECT_EQ(core().window("main"), nullptr);
  backend().fail_create_window = "no runtime";
  auto status = kelbrano::setup_main_window(core(), *site.url, site_hosts, open_address());
  EXPECT_FALSE(status);
  // The backend's text comes through unchanged, without a prefix.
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
  // The input is the five characters a"b\c; the quote and the backslash each gain a backslash,
  // which makes seven in the JSON.
  EXPECT_EQ(kelbrano::marker_json("a\"b\\c", "1"), R"({"siteUrl":"a\"b\\c","version":"1"})");
}

}  // namespace

#ifndef _WIN32
#include <cstdlib>

#include "config/folders.h"

namespace {

using kelbrano::config::FolderKind;

// Sets environment variables for one case and puts them back afterwards.
struct ScopedEnv {
  // A null value removes the variable, while an empty string sets it to empty; the folder cases
  // need both. Each name may be listed once only: a second entry would save the value just set,
  // and restoring in list order would leave that one behind. The environment belongs to the whole
  // process, so other threads would see the change.
  explicit ScopedEnv(std::vector<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      // The old value is copied before the change, because the pointer from getenv may no longer
      // hold it after setenv or unsetenv.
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
  // The names are kept as pointers, so they must outlive this object, as string literals do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(Folders, XdgVariablesWhenAbsoluteElseTheHomeFolders) {
  const std::string id(identifier);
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
    // With HOME fixed, the fallback paths are known in advance. The object ends with each round of
    // the loop, so no case sees the variables of the one before.
    ScopedEnv env({{"HOME", "/h"}, {c.variable, c.value}});
    auto folder = kelbrano::config::resolve_folder(c.kind, identifier);
    ASSERT_TRUE(folder) << c.variable;
    EXPECT_EQ(folder->string(), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

TEST(Folders, WithoutHomeTheAccountsHomeFolder) {
  ScopedEnv env({{"HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}});
  auto folder = kelbrano::config::resolve_folder(FolderKind::roaming_config, identifier);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  // The account's home folder depends on who runs the test, so only the shape is checked: an
  // absolute path whose last part, the identifier, lies in ".config".
  EXPECT_EQ(folder->parent_path().filename(), ".config");
}

}  // namespace
#endif

TEST(ResultDeathTest, ReadingTheValueOfAFailedResultEndsTheProcessWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto failed = shell::Result<std::string>::failure("no such window");
  EXPECT_DEATH((void)failed.value(), "value of a failed result read: no such window");
  // Access through the arrow is guarded like value(): the process ends before size() could be
  // called on a string that is not there.
  EXPECT_DEATH((void)failed->size(), "no such window");
  // Value and message are both strings here, so a failure is made through failure() and a plain
  // string means success.
  shell::Result<std::string> good(std::string("main"));
  EXPECT_EQ(*good, "main");
}
