// The WebView2 layer against the stand-in engine: the Win32 backend with its
// real window, the packaged configuration and the program's own setup step,
// with a recording external opener. One table of cases a behaviour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/asset_request.h"
#include "config/generated_settings.h"
#include "config/identity.h"
#include "config/packaged_config.h"
#include "main_window.h"
#include "native_window.h"
#include "shell/win32/webview2_loader.h"
#include "shell/win32/win32_backend.h"
#include "standin.h"

namespace {

std::wstring wide(const std::string& s) { return text::wide_from_utf8(s); }

// The settings of this test's build, as the program's main reads them.
const kelbrano::config::BuildSettings& settings() {
  static const kelbrano::config::BuildSettings built = kelbrano::generated::build_settings();
  return built;
}

class WebView2Layer : public ::testing::Test {
 protected:
  void SetUp() override { build(); }
  // The shell with the packaged configuration, as `change` leaves it.
  void build(const std::function<void(shell::PackagedConfig&)>& change = {}) {
    standin::install(wait_limit_);
    shell::PackagedConfig config = kelbrano::config::build_packaged_configuration(settings());
    if (change) change(config);
    auto core = shell::build_core(shell::ProgramParts{}, std::move(config), shell::win32::native_parts());
    ASSERT_TRUE(core) << core.message();
    core_ = std::move(*core);
  }
  void TearDown() override {
    if (auto w = main()) DestroyWindow(w->hwnd());
    core_.reset();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ(standin::engine().unexpected, std::vector<std::string>{}) << "calls the stand-in does not implement";
  }

  // The main window, handing off to a recording opener, which notes a
  // hand-off made inside one of the engine's event handlers.
  shell::Status open() {
    return kelbrano::setup_main_window(*core_, *url::parse(settings().site_url).url, settings().site_hosts,
                                       [this](const url::Url& address) {
                                         opened_.push_back((standin::engine().raising ? "inside a handler: " : "") +
                                                           address.href());
                                       });
  }
  // Runs what the layer posted to the message loop.
  static void run_posted() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  shell::win32::Win32Window* main() const { return core_ ? native_window(core_->window("main")) : nullptr; }
  RECT client() const {
    RECT r{};
    GetClientRect(main()->hwnd(), &r);
    return r;
  }
  std::vector<std::string> handed_off() { return std::exchange(opened_, {}); }

  std::unique_ptr<shell::Core> core_;
  std::chrono::seconds wait_limit_ = shell::win32::WebView2Loader{}.wait_limit;
  std::vector<std::string> opened_;
};

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// ----- start-up ------------------------------------------------------------------

TEST_F(WebView2Layer, StartUpMakesOneEnvironmentAndControllerAndRegistersScriptsBeforeTheLauncher) {
  ASSERT_TRUE(open());
  standin::Engine& e = standin::engine();
  EXPECT_EQ(e.environments, 1);
  EXPECT_EQ(e.user_data_folder, core_->config().webview_data_dir.wstring());
  EXPECT_FALSE(e.user_data_folder.empty());
  EXPECT_EQ(e.browser_arguments, L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection");
  EXPECT_FALSE(e.target_version.empty());

  EXPECT_EQ(e.controllers, 1);
  EXPECT_EQ(e.parent, main()->hwnd());
  ASSERT_FALSE(e.bounds.empty());
  EXPECT_TRUE(same(e.bounds.back(), client()));

  // The shell's bridge script, then the desktop marker, both before the
  // first navigation, which goes to the launcher.
  ASSERT_EQ(e.scripts.size(), 2u);
  EXPECT_EQ(e.scripts[0].source, wide(core_->bridge().page_script()));
  EXPECT_EQ(standin::narrow(e.scripts[1].source),
            "if (!('__KELBRANO_DESKTOP__' in window)) { Object.defineProperty(window, '__KELBRANO_DESKTOP__', "
            "{ value: Object.freeze({\"siteUrl\":\"http://127.0.0.1:38417\",\"version\":\"" +
                std::string(kelbrano::config::version) + "\"}) }); }");
  for (const auto& s : e.scripts) EXPECT_EQ(s.navigations_before, 0u);
  EXPECT_EQ(e.confirmed_before_navigation, e.scripts.size()) << "a script was not in place yet";
  EXPECT_EQ(e.navigations, std::vector<std::wstring>{L"http://kelbrano.localhost/index.html"});
  // The window was on screen before the engine was asked for its view.
  EXPECT_TRUE(e.parent_visible);
  EXPECT_FALSE(e.controller_options);
  EXPECT_EQ(e.resource_filters.size(), 1u);
  EXPECT_EQ(e.resource_filters[0].first, L"http://kelbrano.localhost/*");
  EXPECT_EQ(e.resource_filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  for (const char* event : {"NavigationStarting", "NewWindowRequested", "WebResourceRequested", "WebMessageReceived"})
    EXPECT_EQ(e.handlers(event), 1) << event;
  for (const char* setting : {"Settings::put_AreDevToolsEnabled 0", "Settings::put_IsZoomControlEnabled 0"})
    EXPECT_NE(std::find(e.calls.begin(), e.calls.end(), setting), e.calls.end()) << setting;
  // The runtime was asked for through the loader before anything was made.
  ASSERT_FALSE(e.calls.empty());
  EXPECT_EQ(e.calls.front(), "GetAvailableCoreWebView2BrowserVersionString");

  // A second window gets a controller of its own from the same environment.
  shell::WindowOptions other;
  other.label = "other";
  ASSERT_TRUE(core_->create_window(std::move(other)));
  EXPECT_EQ(e.environments, 1);
  EXPECT_EQ(e.controllers, 2);
}

TEST_F(WebView2Layer, TheViewFollowsTheClientAreaOnResizeAndDpiChange) {
  ASSERT_TRUE(open());
  standin::Engine& e = standin::engine();
  HWND hwnd = main()->hwnd();

  SetWindowPos(hwnd, nullptr, 0, 0, 1500, 900, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(same(e.bounds.back(), client()));

  // A move to a monitor of 144 DPI, with the size Windows suggests.
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  RECT suggested{outer.left, outer.top, outer.left + 1700, outer.top + 1000};
  const size_t before = e.bounds.size();
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_GT(e.bounds.size(), before);
  EXPECT_TRUE(same(e.bounds.back(), client()));

  // The same size again: the view is still told, the DPI changed.
  GetWindowRect(hwnd, &outer);
  const size_t again = e.bounds.size();
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&outer));
  EXPECT_GT(e.bounds.size(), again);
  EXPECT_TRUE(same(e.bounds.back(), client()));

  // A move tells the engine, which places its pop-ups by it.
  e.calls.clear();
  SetWindowPos(hwnd, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_NE(std::find(e.calls.begin(), e.calls.end(), "Controller::NotifyParentWindowPositionChanged"), e.calls.end());
}

// ----- assets --------------------------------------------------------------------

struct Dumped {
  int status = 0;
  std::vector<shell::HttpHeader> headers;
  std::string body;
};

// What the Linux build's asset handler answered for each path
// (linux_assets.cmake), when the test is given that record.
std::map<std::string, Dumped> linux_answers() {
  std::map<std::string, Dumped> answers;
  const char* dir = std::getenv("KELBRANO_LINUX_ASSETS");
  if (!dir) return answers;
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::istringstream index(read(std::string(dir) + "/index.txt"));
  std::string n, path;
  while (index >> n >> path) {
    const std::string dump = read(std::string(dir) + "/" + n + ".txt");
    Dumped d;
    const size_t end = dump.find("\n\n");
    if (dump.rfind("HTTP ", 0) != 0 || end == std::string::npos) continue;
    std::istringstream head(dump.substr(0, end));
    std::string line;
    std::getline(head, line);
    d.status = std::atoi(line.c_str() + 5);
    while (std::getline(head, line)) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos) d.headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    d.body = dump.substr(end + 2);
    answers[path] = std::move(d);
  }
  return answers;
}

TEST_F(WebView2Layer, AssetResponsesAreTheAssetHandlersByteForByte) {
  ASSERT_TRUE(open());
  const std::map<std::string, Dumped> linux = linux_answers();
  const kelbrano::config::AssetSource assets(settings().assets);
  const std::string page = *assets.get("/index.html");
  ASSERT_FALSE(page.empty());
  const struct {
    const char* method;
    const char* path;  // below the app asset origin
    const char* content_type;
  } cases[] = {
      {"GET", "/", "text/html"},
      {"GET", "/index.html", "text/html"},
      {"GET", "/no/such/file", "text/html"},
      {"GET", "/a/../index.html", "text/html"},
      {"GET", "/%2e%2e/%2E%2E/index.html", "text/html"},
      {"GET", "/index.html?q=1&r=%20#frag", "text/html"},
      {"GET", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"HEAD", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const std::string address = std::string("http://kelbrano.localhost") + c.path;
    const standin::Outcome got = standin::engine().web_resource_requested(wide(address), wide(c.method));
    ASSERT_TRUE(got.answered);
    // What the handler answers the same request in the form every asset
    // request has inside the shell (the custom scheme, as on Linux), for
    // the window's origin.
    const shell::AssetResponse want = kelbrano::config::serve_asset(
        assets, {"kelbrano://localhost" + std::string(c.path), "http://kelbrano.localhost"});
    EXPECT_EQ(got.response.status, want.status);
    EXPECT_EQ(got.response.status, 200);
    EXPECT_EQ(got.response.reason, L"OK");
    std::string headers;
    for (const auto& h : want.headers) headers += (headers.empty() ? "" : "\r\n") + h.name + ": " + h.value;
    EXPECT_EQ(standin::narrow(got.response.headers), headers);
    EXPECT_NE(headers.find("Content-Type: " + std::string(c.content_type)), std::string::npos);
    EXPECT_NE(headers.find("Access-Control-Allow-Origin: http://kelbrano.localhost"), std::string::npos);
    EXPECT_EQ(got.response.body, want.body);
    EXPECT_EQ(got.response.body, page);

    // The Linux build's own answer: the same status, headers and bytes, the
    // window's origin being each platform's own.
    if (!linux.empty() && std::string(c.method) == "GET") {
      auto it = linux.find(c.path);
      ASSERT_NE(it, linux.end()) << "no Linux answer recorded";
      EXPECT_EQ(it->second.status, got.response.status);
      std::string linux_headers;
      for (auto h : it->second.headers) {
        if (h.name == "Access-Control-Allow-Origin" && h.value == "kelbrano://localhost")
          h.value = "http://kelbrano.localhost";
        linux_headers += (linux_headers.empty() ? "" : "\r\n") + h.name + ": " + h.value;
      }
      EXPECT_EQ(linux_headers, standin::narrow(got.response.headers));
      EXPECT_TRUE(it->second.body == got.response.body) << "the bodies differ";
    }
  }
  if (linux.empty()) std::printf("(no record of the Linux build's answers: KELBRANO_LINUX_ASSETS is not set)\n");
  // Nothing else reaches the handler: other origins are not filtered.
  for (const char* other : {"https://www.kelbrano.com/", "http://127.0.0.1:38417/", "https://kelbrano.localhost/",
                            "http://kelbrano.localhost.example/"})
    EXPECT_FALSE(standin::engine().web_resource_requested(wide(other)).answered) << other;
}

// ----- navigation ------------------------------------------------------------------

TEST_F(WebView2Layer, NavigationStartingCancelsWhereThePolicyRefusesAndHandsOffWebMailAndTelephone) {
  ASSERT_TRUE(open());
  const struct {
    const char* address;
    bool shown;
    const char* handed;  // what the opener receives; null: nothing
  } cases[] = {
      {"http://kelbrano.localhost/index.html", true, nullptr},
      {"https://www.kelbrano.com/desktop/launch", true, nullptr},
      {"https://kelbrano.com/", true, nullptr},
      {"http://127.0.0.1:38417/desktop/launch", true, nullptr},
      {"https://example.com/a b", false, "https://example.com/a%20b"},
      {"MAILTO:someone@example.com", false, "mailto:someone@example.com"},
      {"tel:+1-555-0100", false, "tel:+1-555-0100"},
      {"file:///C:/Windows/win.ini", false, nullptr},
      {"javascript:alert(1)", false, nullptr},
      {"data:text/html,<p>hi</p>", false, nullptr},
      {"http://[::1/", false, nullptr},
  };
  for (bool redirected : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.address) + (redirected ? " (redirected)" : ""));
      const standin::Outcome got = standin::engine().navigation_starting(wide(c.address), redirected);
      EXPECT_EQ(got.cancel, !c.shown);
      // Handed off once the engine's handler has returned.
      run_posted();
      EXPECT_EQ(handed_off(), c.handed ? std::vector<std::string>{c.handed} : std::vector<std::string>{});
    }
  }
}

TEST_F(WebView2Layer, NewWindowRequestsAreHandledWithNoWindowAndOnlyTheUsersHandedOffOnce) {
  ASSERT_TRUE(open());
  const struct {
    const char* address;
    bool user_initiated;  // a click on a target=_blank link; otherwise a script's window.open
    const char* handed;
  } cases[] = {
      {"https://www.kelbrano.com/page", true, "https://www.kelbrano.com/page"},
      {"https://example.com/", true, "https://example.com/"},
      {"https://EXAMPLE.com:443/x", true, "https://example.com/x"},
      {"https://www.kelbrano.com/page", false, nullptr},
      {"https://ads.example/popup", false, nullptr},
      {"mailto:someone@example.com", false, nullptr},
      {"about:blank", true, nullptr},
      {"http://[::1/", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const standin::Outcome got = standin::engine().new_window_requested(wide(c.address), c.user_initiated);
    EXPECT_TRUE(got.handled);
    EXPECT_FALSE(got.new_window_supplied);
    run_posted();
    EXPECT_EQ(handed_off(), c.handed ? std::vector<std::string>{c.handed} : std::vector<std::string>{});
  }
  EXPECT_EQ(core_->windows().size(), 1u);
}

// ----- the command bridge ------------------------------------------------------------

TEST_F(WebView2Layer, WebMessagesAreJudgedByTheEnginesSourceOrigin) {
  ASSERT_TRUE(open());
  const std::string key = core_->bridge().key();
  auto call = [&](int id, const std::string& command, const std::string& extra = "") {
    return wide("{\"kelbranoBridge\":" + std::to_string(id) + ",\"command\":\"" + command + "\",\"key\":\"" + key +
                "\",\"args\":{}" + extra + "}");
  };
  const std::wstring launcher = L"http://kelbrano.localhost/index.html";
  const std::wstring site = L"https://www.kelbrano.com/desktop/launch";
  const struct {
    std::wstring source;
    std::wstring message;
    const char* answer;  // null: none
  } cases[] = {
      {launcher, call(1, "plugin:window|title"), R"({"kelbranoBridge":1,"ok":true,"value":"Kelbrano"})"},
      {site, call(2, "plugin:window|title"),
       R"({"error":"Command plugin:window|title not allowed by ACL","kelbranoBridge":2,"ok":false})"},
      {launcher, call(3, "plugin:opener|open_url"),
       R"({"error":"Command plugin:opener|open_url not allowed by ACL","kelbranoBridge":3,"ok":false})"},
      {site, call(4, "greet"), R"({"error":"Command greet not found","kelbranoBridge":4,"ok":false})"},
      // A page's own claim of another origin changes nothing.
      {site, call(5, "plugin:window|title", ",\"origin\":\"http://kelbrano.localhost\""),
       R"({"error":"Command plugin:window|title not allowed by ACL","kelbranoBridge":5,"ok":false})"},
      {launcher, L"not a bridge call", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(standin::narrow(c.source) + " " + standin::narrow(c.message));
    standin::engine().posted_json.clear();
    standin::engine().web_message_received(c.source, c.message);
    if (c.answer) {
      ASSERT_EQ(standin::engine().posted_json.size(), 1u);
      EXPECT_EQ(standin::narrow(standin::engine().posted_json[0]), c.answer);
    } else {
      EXPECT_TRUE(standin::engine().posted_json.empty());
    }
  }
  EXPECT_TRUE(handed_off().empty());
}

// ----- failures ----------------------------------------------------------------------

// A top-level window of this process with the given class. Other Wine
// programs of the prefix, run in parallel, may have windows of that class too.
HWND own_window_of_class(const wchar_t* class_name) {
  struct Search {
    const wchar_t* class_name;
    HWND found;
  } search{class_name, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (pid == GetCurrentProcessId() && wcscmp(name, s->class_name) == 0) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(WebView2Layer, AFailedOrSilentEngineFailsTheWindowWithWhatWentWrong) {
  // Each step failing with an HRESULT, and each answer never coming (the
  // layer's wait limit, shortened here, then passes).
  const struct {
    std::function<void(standin::Script&)> script;
    const char* error;
  } cases[] = {
      {[](standin::Script& s) { s.create_environment = E_FAIL; },
       "the WebView2 environment could not be created (HRESULT 0x80004005)"},
      {[](standin::Script& s) { s.environment_completed = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED); },
       "the WebView2 environment could not be created (HRESULT 0x80070005)"},
      {[](standin::Script& s) { s.create_controller = E_OUTOFMEMORY; },
       "the WebView2 controller could not be created (HRESULT 0x8007000E)"},
      {[](standin::Script& s) { s.controller_completed = E_ABORT; },
       "the WebView2 controller could not be created (HRESULT 0x80004004)"},
      {[](standin::Script& s) { s.environment_answers = false; },
       "the WebView2 environment did not answer within 1 second"},
      {[](standin::Script& s) { s.controller_answers = false; },
       "the WebView2 controller did not answer within 1 second"},
      {[](standin::Script& s) { s.scripts_answer = false; },
       "the initialisation scripts were not confirmed within 1 second"},
      // The window is on screen while the engine starts: the user may close it.
      {[](standin::Script&) {
         standin::engine().on_call = [](const std::string& call) {
           if (call == "CreateCoreWebView2EnvironmentWithOptions")
             PostMessageW(own_window_of_class(L"Kelbrano.Window"), WM_CLOSE, 0, 0);
         };
       },
       "the window was closed before its web view was ready"},
  };
  wait_limit_ = std::chrono::seconds(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    TearDown();
    SetUp();
    c.script(standin::engine().script);
    const shell::Status status = open();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.message(), c.error);
    EXPECT_EQ(core_->window("main"), nullptr);
    EXPECT_TRUE(standin::engine().navigations.empty());
    EXPECT_EQ(own_window_of_class(L"Kelbrano.Window"), nullptr) << "no window is left behind";
  }
}

// ----- without a profile folder --------------------------------------------------------

TEST_F(WebView2Layer, WithoutAProfileFolderTheViewIsPrivateWhereTheEngineCanMakeIt) {
  for (bool environment10 : {true, false}) {
    SCOPED_TRACE(environment10 ? "an engine with private profiles" : "an older engine");
    TearDown();
    build([](shell::PackagedConfig& config) { config.webview_data_dir.clear(); });
    standin::Engine& e = standin::engine();
    e.script.environment10 = environment10;
    ASSERT_TRUE(open());
    EXPECT_EQ(e.environments, 1);
    EXPECT_TRUE(e.user_data_folder.empty()) << "no folder given to the engine";
    EXPECT_EQ(e.controllers, 1);
    EXPECT_EQ(e.controller_options, environment10);
    EXPECT_EQ(e.private_mode, environment10);
    ASSERT_EQ(e.scripts.size(), 2u);
    EXPECT_EQ(e.confirmed_before_navigation, e.scripts.size()) << "a script was not in place yet";
    EXPECT_EQ(e.navigations, std::vector<std::wstring>{L"http://kelbrano.localhost/index.html"});
    EXPECT_EQ(e.handlers("NavigationStarting"), 1);
  }
}

// ----- when the page or the engine fails -------------------------------------------------

// Runs the thread's messages (the posted tasks among them) until none is left.
void pump() {
  MSG m;
  for (int round = 0; round < 100; ++round) {
    bool any = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return;
      any = true;
      DispatchMessageW(&m);
    }
    standin::engine().settle();
    if (!any) return;
  }
}

constexpr const wchar_t* site_page = L"http://127.0.0.1:38417/app/bench?tab=2";
constexpr const wchar_t* site_page_return =
    L"http://kelbrano.localhost/index.html#return=http%3A%2F%2F127.0.0.1%3A38417%2Fapp%2Fbench%3Ftab%3D2";

TEST_F(WebView2Layer, ALostRenderProcessLoadsThePageAgainUntilTheThirdLossInAMinute) {
  ASSERT_TRUE(open());
  standin::Engine& e = standin::engine();
  for (const char* event : {"ProcessFailed", "NavigationCompleted"}) EXPECT_EQ(e.handlers(event), 1) << event;
  e.navigation_completed(site_page, true);
  e.navigations.clear();
  // The engine makes the processes of frames, helpers and the GPU again
  // itself, and says a hung page is unresponsive: the page stays.
  for (auto kind : {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED,
                    COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED})
    e.process_failed(kind);
  pump();
  EXPECT_EQ(e.navigations, std::vector<std::wstring>{});
  // The page's own process: loaded again, in place of the engine's error
  // page; the third loss in a minute stops at the launcher's message.
  for (int i = 0; i < 3; ++i) e.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(e.navigations, (std::vector<std::wstring>{site_page, site_page, std::wstring(site_page_return) + L"&held"}));
  pump();
  EXPECT_EQ(e.environments, 1);
  EXPECT_EQ(e.controllers, 1);
}

TEST_F(WebView2Layer, ABrowserProcessThatExitsIsMadeAgainInTheSameWindowWithThePage) {
  ASSERT_TRUE(open());
  standin::Engine& e = standin::engine();
  e.navigation_completed(site_page, true);
  e.navigations.clear();
  const HWND window = main()->hwnd();
  e.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_EQ(e.environments, 1) << "not made again inside the engine's own call";
  pump();
  EXPECT_TRUE(e.controller_closed);
  EXPECT_EQ(e.environments, 2);
  EXPECT_EQ(e.controllers, 2);
  EXPECT_EQ(e.parent, window);
  EXPECT_EQ(main()->hwnd(), window);
  ASSERT_FALSE(e.bounds.empty());
  EXPECT_TRUE(same(e.bounds.back(), client()));
  // The same scripts before the page, which is the one the user was on.
  ASSERT_EQ(e.scripts.size(), 4u);
  EXPECT_EQ(e.scripts[2].source, e.scripts[0].source);
  EXPECT_EQ(e.scripts[3].source, e.scripts[1].source);
  EXPECT_EQ(e.navigations, std::vector<std::wstring>{site_page});
  for (const char* event : {"NavigationStarting", "NewWindowRequested", "WebResourceRequested", "WebMessageReceived",
                            "ProcessFailed", "NavigationCompleted"})
    EXPECT_EQ(e.handlers(event), 1) << event;
  // The new view is the window's: its navigations are decided as before.
  EXPECT_TRUE(e.navigation_starting(L"https://foreign.example/", false).cancel);
  pump();  // handed off once the engine's handler has returned
  EXPECT_EQ(handed_off(), std::vector<std::string>{"https://foreign.example/"});
}

TEST_F(WebView2Layer, AnEngineThatKeepsFailingIsToldToTheUserAndTheProgramEndsWithAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!open()) std::exit(7);
        // The user reads the message box and closes it.
        std::thread([] {
          for (int i = 0; i < 300; ++i) {
            if (HWND box = FindWindowW(L"#32770", L"Kelbrano")) {
              wchar_t text[512] = {};
              GetDlgItemTextW(box, 0xFFFF, text, 512);
              std::fprintf(stderr, "message box: %s\n", text::utf8_from_wide(text).c_str());
              std::fflush(stderr);
              PostMessageW(box, WM_COMMAND, IDOK, 0);
              return;
            }
            Sleep(50);
          }
        }).detach();
        for (int i = 0; i < 3; ++i) {
          standin::engine().process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
          pump();
        }
        std::exit(8);  // not reached: the third failure in a minute ends the program
      },
      ::testing::ExitedWithCode(1), "message box: The web engine \\(Microsoft Edge WebView2\\) keeps failing");
}

TEST_F(WebView2Layer, AMainFrameLoadThatFailedForTheNetworkShowsTheLaunchersCardAndReturnsToThePage) {
  ASSERT_TRUE(open());
  standin::Engine& e = standin::engine();
  const struct {
    const wchar_t* failed;
    bool success;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    const wchar_t* launcher;  // null: nothing is loaded
  } cases[] = {
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, site_page_return},
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, site_page_return},
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, site_page_return},
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, site_page_return},
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, site_page_return},
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, site_page_return},
      {L"https://kelbrano.com/x", false, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID,
       L"http://kelbrano.localhost/index.html#return=https%3A%2F%2Fkelbrano.com%2Fx"},
      // Cancelled (by the navigation hook among others), credentials asked
      // for, a success, an address that is not the site's: nothing.
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, nullptr},
      {site_page, false, COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED, nullptr},
      {site_page, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, nullptr},
      {L"https://foreign.example/", false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, nullptr},
      {L"http://kelbrano.localhost/index.html", false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(standin::narrow(c.failed) + " " + std::to_string(int(c.status)));
    e.navigation_completed(L"https://www.kelbrano.com/before", true);
    e.navigations.clear();
    e.navigation_completed(c.failed, c.success, c.status);
    EXPECT_EQ(e.navigations, c.launcher ? std::vector<std::wstring>{c.launcher} : std::vector<std::wstring>{});
  }
}

// ----- end of life ---------------------------------------------------------------------

TEST_F(WebView2Layer, ClosingTheWindowClosesTheControllerAndRemovesTheHandlers) {
  ASSERT_TRUE(open());
  standin::Engine& e = standin::engine();
  ASSERT_TRUE(main()->close());
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) break;
    DispatchMessageW(&m);
  }
  EXPECT_TRUE(e.controller_closed);
  for (const char* event : {"NavigationStarting", "NewWindowRequested", "WebResourceRequested", "WebMessageReceived"})
    EXPECT_EQ(e.handlers(event), 0) << event;
  EXPECT_EQ(core_->window("main"), nullptr);
}

}  // namespace
