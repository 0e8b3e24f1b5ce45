// The Win32 shell backend's native windows: size at the monitor's DPI,
// minimum size, queries, requests and the events extensions see, the default
// window icon, the runtime check's registry keys, and the end of life (run
// in a child process, shell_lifecycle.exe, since it ends its process).
//
// With KELBRANO_EXPECT_DPI set, the display is expected to have that DPI
// (the Wine runner's KELBRANO_WINE_DPI).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "native_window.h"
#include "shell/win32/win32_backend.h"

namespace {

using shell::win32::Win32Backend;
using shell::win32::Win32Window;

// The shell as the program builds it on Windows, with windows without a web
// view (no runtime check, no engine).
std::unique_ptr<shell::Core> native_windows_shell(shell::ProgramParts parts, shell::PackagedConfig config) {
  auto core = shell::build_core(std::move(parts), std::move(config), shell::win32::native_parts({}));
  EXPECT_TRUE(core) << core.message();
  return core ? std::move(*core) : nullptr;
}

// Logs what the shell tells one extension.
class Recorder final : public shell::Extension {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  void on_window_created(shell::App&, shell::Window& window) override {
    log_.push_back(name_ + " created " + window.label());
  }
  void on_window_event(shell::App&, shell::Window&, const shell::WindowEvent& e) override {
    switch (e.kind) {
      case shell::WindowEventKind::resized:
        log_.push_back(name_ + " resized " + std::to_string(e.size.width) + "x" + std::to_string(e.size.height));
        break;
      case shell::WindowEventKind::moved:
        log_.push_back(name_ + " moved " + std::to_string(e.position.x) + "," + std::to_string(e.position.y));
        break;
      case shell::WindowEventKind::close_requested: log_.push_back(name_ + " close_requested"); break;
      case shell::WindowEventKind::destroyed: log_.push_back(name_ + " destroyed"); break;
      default: break;
    }
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// A 4 x 3 image with every kind of alpha.
shell::Icon test_icon() {
  shell::Icon icon{4, 3, {}};
  for (uint32_t i = 0; i < 12; ++i) {
    const uint8_t alpha = uint8_t(i * 23);
    icon.rgba.insert(icon.rgba.end(), {uint8_t(10 + i), uint8_t(100 + i), uint8_t(200 + i), alpha});
  }
  return icon;
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(int(m.wParam));  // keep it for quit_posted()
      return;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

bool quit_posted() {
  MSG m;
  return PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

class NativeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ProgramParts parts;
    parts.extensions.push_back(std::make_unique<Recorder>("A", log));
    parts.extensions.push_back(std::make_unique<Recorder>("B", log));
    shell::PackagedConfig config;
    config.default_window_icon = [] { return std::optional<shell::Icon>(test_icon()); };
    core = native_windows_shell(std::move(parts), std::move(config));
    ASSERT_TRUE(core);
  }
  void TearDown() override {
    window.reset();
    core.reset();
    (void)quit_posted();
  }

  std::shared_ptr<shell::Window> open(shell::LogicalSize size = {640, 400}) {
    shell::WindowOptions options;
    options.label = "main";
    options.title = "Kelbrano \xC3\xBC\xE4\xB8\xAD";  // with letters outside ASCII
    options.inner_size = size;
    options.min_inner_size = shell::LogicalSize{320, 200};
    auto created = core->create_window(std::move(options));
    EXPECT_TRUE(created) << created.message();
    return created ? *created : nullptr;
  }

  HWND hwnd() const { return native_window(window)->hwnd(); }
  UINT dpi() const { return shell::win32::dpi_of_window(hwnd()); }
  int px(double logical) const { return shell::win32::to_physical(logical, dpi()); }

  std::vector<std::string> log;
  std::unique_ptr<shell::Core> core;
  std::shared_ptr<shell::Window> window;
};

TEST_F(NativeWindow, OpensVisibleWithItsTitleAndLogicalSizeAtTheMonitorsDpi) {
  window = open({640, 400});
  ASSERT_TRUE(window);
  EXPECT_EQ(core->window("main"), window);
  EXPECT_EQ(*window->title(), "Kelbrano \xC3\xBC\xE4\xB8\xAD");
  wchar_t native_title[32] = {};
  GetWindowTextW(hwnd(), native_title, 32);
  EXPECT_EQ(std::wstring(native_title), L"Kelbrano \u00FC\u4E2D");
  EXPECT_TRUE(*window->is_visible());
  EXPECT_FALSE(*window->is_maximized());
  EXPECT_FALSE(*window->is_minimized());
  EXPECT_EQ(*window->inner_size(), (shell::PhysicalSize{uint32_t(px(640)), uint32_t(px(400))}));
  EXPECT_DOUBLE_EQ(*window->scale_factor(), dpi() / 96.0);
  // Both extensions, in registration order, after the window exists.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "A created main");
  EXPECT_EQ(log[1], "B created main");
}

TEST_F(NativeWindow, MinimumInnerSizeIsLogical) {
  window = open();
  ASSERT_TRUE(window);
  MINMAXINFO info{};
  SendMessageW(hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const RECT client{0, 0, px(320), px(200)};
  const RECT outer = shell::win32::outer_rect_for_client(client, shell::win32::window_style,
                                                         shell::win32::window_ex_style, dpi());
  EXPECT_EQ(info.ptMinTrackSize.x, outer.right - outer.left);
  EXPECT_EQ(info.ptMinTrackSize.y, outer.bottom - outer.top);
}

TEST_F(NativeWindow, RequestsChangeTheWindowAndReportEventsOnce) {
  window = open();
  ASSERT_TRUE(window);
  log.clear();

  ASSERT_TRUE(window->set_outer_position({100, 120}));
  EXPECT_EQ(*window->outer_position(), (shell::PhysicalPosition{100, 120}));
  ASSERT_TRUE(window->set_inner_size({500, 300}));
  EXPECT_EQ(*window->inner_size(), (shell::PhysicalSize{500, 300}));
  // The same requests again change nothing and report nothing.
  ASSERT_TRUE(window->set_outer_position({100, 120}));
  ASSERT_TRUE(window->set_inner_size({500, 300}));
  EXPECT_EQ(log, (std::vector<std::string>{"A moved 100,120", "B moved 100,120", "A resized 500x300",
                                           "B resized 500x300"}));
  EXPECT_FALSE(window->set_inner_size({0, 300}));

  ASSERT_TRUE(window->maximize());
  EXPECT_TRUE(*window->is_maximized());

  // Minimised: not a position or size to report; unminimize brings it back.
  log.clear();
  ShowWindow(hwnd(), SW_MINIMIZE);
  EXPECT_TRUE(*window->is_minimized());
  for (const auto& entry : log) EXPECT_EQ(entry.find("-32000"), std::string::npos) << entry;
  ASSERT_TRUE(window->unminimize());
  EXPECT_FALSE(*window->is_minimized());
  EXPECT_TRUE(window->unminimize()) << "unminimising a window that is not minimised is fine";

  ShowWindow(hwnd(), SW_HIDE);
  EXPECT_FALSE(*window->is_visible());
  EXPECT_TRUE(window->set_focus()) << "a hidden window is left alone";
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(*window->is_visible());
  // Windows may refuse the foreground to a process in the background; when
  // the request succeeds, the window is in front.
  if (window->set_focus()) EXPECT_EQ(GetForegroundWindow(), hwnd());
}

TEST_F(NativeWindow, MonitorsInPhysicalPixels) {
  window = open();
  ASSERT_TRUE(window);
  auto monitors = window->available_monitors();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  bool primary = false;
  for (const auto& m : *monitors) {
    EXPECT_FALSE(m.name.empty());
    EXPECT_GT(m.size.width, 0u);
    EXPECT_GT(m.size.height, 0u);
    EXPECT_GE(m.scale_factor, 1.0);
    if (m.position == shell::PhysicalPosition{0, 0}) {
      primary = true;
      EXPECT_EQ(m.size.width, uint32_t(GetSystemMetrics(SM_CXSCREEN)));
      EXPECT_EQ(m.size.height, uint32_t(GetSystemMetrics(SM_CYSCREEN)));
      EXPECT_DOUBLE_EQ(m.scale_factor, dpi() / 96.0);
    }
  }
  EXPECT_TRUE(primary) << "the primary monitor has its top-left corner at 0,0";
}

TEST_F(NativeWindow, CloseReportsThenForgetsTheWindowAndEndsTheLoop) {
  window = open();
  ASSERT_TRUE(window);
  log.clear();
  ASSERT_TRUE(window->close());
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"A close_requested", "B close_requested", "A destroyed", "B destroyed"}));
  EXPECT_EQ(core->window("main"), nullptr);
  EXPECT_TRUE(core->windows().empty());
  EXPECT_TRUE(quit_posted()) << "the last window closed: the loop is asked to end";
  EXPECT_FALSE(window->show()) << "requests on a closed window fail";
  EXPECT_FALSE(window->inner_size());
}

TEST_F(NativeWindow, LabelsAreUnique) {
  window = open();
  ASSERT_TRUE(window);
  shell::WindowOptions again;
  again.label = "main";
  EXPECT_FALSE(core->create_window(std::move(again)));
}

TEST_F(NativeWindow, CarriesTheDefaultWindowIcon) {
  window = open();
  ASSERT_TRUE(window);
  HICON icon = reinterpret_cast<HICON>(SendMessageW(hwnd(), WM_GETICON, ICON_BIG, 0));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(hwnd(), GCLP_HICON)), icon);

  ICONINFO parts{};
  ASSERT_TRUE(GetIconInfo(icon, &parts));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = -3;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bgra(4 * 3 * 4);
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, parts.hbmColor, 0, 3, bgra.data(), &info, DIB_RGB_COLORS), 3);
  ReleaseDC(nullptr, dc);
  DeleteObject(parts.hbmColor);
  DeleteObject(parts.hbmMask);

  const shell::Icon want = test_icon();
  for (size_t i = 0; i < bgra.size(); i += 4) {
    EXPECT_EQ(bgra[i], want.rgba[i + 2]) << i / 4;
    EXPECT_EQ(bgra[i + 1], want.rgba[i + 1]) << i / 4;
    EXPECT_EQ(bgra[i + 2], want.rgba[i]) << i / 4;
    EXPECT_EQ(bgra[i + 3], want.rgba[i + 3]) << i / 4;
  }
}

TEST(Dpi, TheDisplaysScaleIsTheExpectedOne) {
  const char* expected = std::getenv("KELBRANO_EXPECT_DPI");
  if (!expected) GTEST_SKIP() << "KELBRANO_EXPECT_DPI not set";
  const UINT want = UINT(std::atoi(expected));
  auto core = native_windows_shell(shell::ProgramParts{}, shell::PackagedConfig{});
  ASSERT_TRUE(core);

  shell::WindowOptions sized;
  sized.label = "sized";
  sized.inner_size = {600, 400};
  auto window = core->create_window(std::move(sized));
  ASSERT_TRUE(window);
  EXPECT_EQ(shell::win32::dpi_of_window(native_window(*window)->hwnd()), want);
  EXPECT_DOUBLE_EQ(*(*window)->scale_factor(), want / 96.0);
  EXPECT_EQ(*(*window)->inner_size(), (shell::PhysicalSize{uint32_t(600 * want / 96), uint32_t(400 * want / 96)}));

  // The main window's minimum, 1024 x 600 logical: 1536 x 900 device pixels
  // at 144 DPI.
  shell::WindowOptions limited;
  limited.label = "limited";
  limited.inner_size = {1024, 600};
  limited.min_inner_size = shell::LogicalSize{1024, 600};
  auto main = core->create_window(std::move(limited));
  ASSERT_TRUE(main);
  const LONG min_width = want == 144 ? 1536 : LONG(1024 * want / 96);
  const LONG min_height = want == 144 ? 900 : LONG(600 * want / 96);
  MINMAXINFO info{};
  SendMessageW(native_window(*main)->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  const RECT outer = shell::win32::outer_rect_for_client({0, 0, min_width, min_height}, shell::win32::window_style,
                                                         shell::win32::window_ex_style, want);
  EXPECT_EQ(info.ptMinTrackSize.x, outer.right - outer.left);
  EXPECT_EQ(info.ptMinTrackSize.y, outer.bottom - outer.top);
  // A request below the minimum stops at it.
  ASSERT_TRUE((*main)->set_inner_size({800, 500}));
  EXPECT_EQ(*(*main)->inner_size(), (shell::PhysicalSize{uint32_t(min_width), uint32_t(min_height)}));
}

// ----- the command bridge over the message channel ----------------------------

// Stands in for the web view: keeps what the shell posts to the page.
class PostedMessages final : public shell::win32::WebView {
 public:
  explicit PostedMessages(std::vector<std::string>& posted) : posted_(posted) {}
  void set_bounds(const RECT&) override {}
  std::string current_url() const override { return "http://kelbrano.localhost/index.html"; }
  void focus() override {}
  void load_start_page() override {}
  void post_json(const std::string& json) override { posted_.push_back(json); }
  void close() override {}

 private:
  std::vector<std::string>& posted_;
};

TEST(BridgeChannel, CallsAreJudgedByTheAddressTheEngineReportsAndAnsweredToThePage) {
  shell::PackagedConfig config;
  config.package.version = "0.1.0";
  shell::Grant local;
  local.origin = shell::PageOriginKind::local;
  local.window_labels = {"main"};
  local.webview_labels = {"main"};
  config.acl.allowed["plugin:app|version"] = {local};
  auto core = native_windows_shell(shell::ProgramParts{}, std::move(config));
  ASSERT_TRUE(core);
  ASSERT_FALSE(core->bridge().key().empty());
  shell::WindowOptions options;
  options.label = "main";
  auto window = core->create_window(std::move(options));
  ASSERT_TRUE(window);
  Win32Window* native = native_window(*window);
  std::vector<std::string> posted;
  native->attach_view(std::make_unique<PostedMessages>(posted));
  auto& backend = *static_cast<Win32Backend*>(core->backend());

  const std::string key = core->bridge().key();
  auto call = [&](int id, const std::string& with_key) {
    return "{\"kelbranoBridge\":" + std::to_string(id) +
           ",\"command\":\"plugin:app|version\",\"key\":\"" + with_key + "\",\"args\":{}}";
  };
  backend.bridge_message(*native, "http://kelbrano.localhost/index.html", call(1, key));
  backend.bridge_message(*native, "https://www.kelbrano.com/desktop/launch", call(2, key));
  backend.bridge_message(*native, "http://kelbrano.localhost/index.html", call(3, "0000"));
  backend.bridge_message(*native, "http://kelbrano.localhost/index.html", "not a bridge call");
  EXPECT_EQ(posted, (std::vector<std::string>{
                        R"({"kelbranoBridge":1,"ok":true,"value":"0.1.0"})",
                        R"({"error":"Command plugin:app|version not allowed by ACL","kelbranoBridge":2,"ok":false})",
                        R"({"error":"invalid bridge key","kelbranoBridge":3,"ok":false})",
                    }));
}

// ----- the runtime check's registry keys --------------------------------------

class RuntimeRegistry : public ::testing::Test {
 protected:
  static constexpr const wchar_t* user_key =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static constexpr const wchar_t* machine_key =
      L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  void TearDown() override {
    RegDeleteKeyW(HKEY_CURRENT_USER, user_key);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, machine_key);
  }
  static void set_version(HKEY root, const wchar_t* key, const wchar_t* version) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    if (version)
      RegSetValueExW(k, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                     DWORD((wcslen(version) + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
};

TEST_F(RuntimeRegistry, AVersionOtherThanZeroPerUserOrMachineWide) {
  if (shell::win32::webview2_runtime_registered())
    GTEST_SKIP() << "a WebView2 runtime is installed here";
  const struct {
    HKEY root;
    const wchar_t* key;
    const wchar_t* version;  // null: the key without "pv"
    bool found;
  } cases[] = {
      {HKEY_CURRENT_USER, user_key, L"120.0.2210.91", true},
      {HKEY_LOCAL_MACHINE, machine_key, L"120.0.2210.91", true},
      {HKEY_CURRENT_USER, user_key, L"0.0.0.0", false},
      {HKEY_LOCAL_MACHINE, machine_key, L"0.0.0.0", false},
      {HKEY_CURRENT_USER, user_key, L"", false},
      {HKEY_CURRENT_USER, user_key, nullptr, false},
  };
  for (const auto& c : cases) {
    set_version(c.root, c.key, c.version);
    EXPECT_EQ(shell::win32::webview2_runtime_registered(), c.found)
        << (c.root == HKEY_CURRENT_USER ? "per-user " : "machine-wide ")
        << (c.version ? std::string(c.version, c.version + wcslen(c.version)) : std::string("(no pv)"));
    RegDeleteKeyW(c.root, c.key);
  }
  EXPECT_FALSE(shell::win32::webview2_runtime_registered());
}

// ----- end of life, in a child process ----------------------------------------

struct ChildResult {
  DWORD status = 0;
  std::string output;
};

ChildResult run_child(const std::wstring& mode) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"shell_lifecycle.exe";
  std::wstring command = L"\"" + path + L"\" " + mode;

  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  CreatePipe(&read_end, &write_end, &inherit, 0);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  ChildResult result;
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    result.status = 0xFFFFFFFF;
    CloseHandle(read_end);
    CloseHandle(write_end);
    return result;
  }
  CloseHandle(write_end);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0)
    for (DWORD i = 0; i < got; ++i)
      if (buffer[i] != '\r') result.output.push_back(buffer[i]);  // text-mode line ends
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, 60000);
  GetExitCodeProcess(process.hProcess, &result.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}

TEST(EndOfLife, LastWindowClosedExitEventThenCleanupThenStatusZero) {
  const ChildResult r = run_child(L"close");
  EXPECT_EQ(r.status, 0u) << r.output;
  EXPECT_EQ(r.output,
            "initialize A\ninitialize B\nsetup\ncreated A\ncreated B\nclose_requested A\nclose_requested B\n"
            "destroyed A\ndestroyed B\nexit A\nexit B\ncleanup A\ncleanup B\n");
}

TEST(EndOfLife, FailingSetupStepRunsCleanupThenTheFailureHandler) {
  const ChildResult r = run_child(L"fail");
  EXPECT_EQ(r.status, 3u) << r.output;
  EXPECT_EQ(r.output, "initialize A\ninitialize B\nsetup\ncleanup A\ncleanup B\nsetup failed: no window today\n");
}

TEST(EndOfLife, ExitProcessRunsCleanupWithoutTheExitEvent) {
  const ChildResult r = run_child(L"exit_process");
  EXPECT_EQ(r.status, 7u) << r.output;
  EXPECT_EQ(r.output, "initialize A\ninitialize B\nsetup\ncreated A\ncleanup A\ncleanup B\n");
}

TEST(EndOfLife, AFailingExtensionStopsTheBuild) {
  const ChildResult r = run_child(L"bad_extension");
  EXPECT_EQ(r.status, 5u) << r.output;
  EXPECT_EQ(r.output, "initialize A\ninitialize B\nbuild failed: extension B: not today\n");
}

}  // namespace
