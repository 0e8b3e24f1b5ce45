// The external opener's ShellExecuteExW call, under Wine: http, https and
// mailto addresses go to winebrowser, which passes them to the browser and
// mail program named in HKCU\Software\Wine\WineBrowser; tel goes to the
// handler registered under HKCR\tel. All of them are the fake handler here,
// which logs the exact address it received.
//
//   windows_opener_test <fake handler (Unix path)>   with KELBRANO_HANDOFF_LOG set

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "external_opener.h"

namespace {

std::string g_handler;

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void set_string(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

// The log's lines; a Unix path, read through Wine's Z: drive.
std::vector<std::string> log_lines() {
  std::vector<std::string> lines;
  std::ifstream in(std::string("Z:") + std::getenv("KELBRANO_HANDOFF_LOG"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Opener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::wstring handler = widen(g_handler);
    set_string(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers", handler);
    set_string(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Mailers", handler);
    // tel, registered the way a telephone application registers it.
    set_string(HKEY_CLASSES_ROOT, L"tel", nullptr, L"URL:tel");
    set_string(HKEY_CLASSES_ROOT, L"tel", L"URL Protocol", L"");
    set_string(HKEY_CLASSES_ROOT, L"tel\\shell\\open\\command", nullptr,
               L"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"");
  }
  static void TearDownTestSuite() { RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tel"); }
};

TEST_F(Opener, EachAddressReachesItsHandlerExactly) {
  ASSERT_NE(std::getenv("KELBRANO_HANDOFF_LOG"), nullptr);
  const std::vector<std::string> addresses = {
      "https://example.com/a/b?q=x%20y&r=%C3%BC#frag",
      "http://127.0.0.1:8080/path",
      "https://xn--bcher-kva.example/",
      "mailto:someone@example.com?subject=Hello%20there",
      "tel:+15551234567",
  };
  size_t seen = log_lines().size();
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    const shell::Status status = kelbrano::open_with_default_handler(address);
    ASSERT_TRUE(status) << status.message();
    // The handler runs in its own process: wait for its line.
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
      lines = log_lines();
      if (lines.size() > seen) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(lines.size(), seen + 1) << "the handler was not started, or started twice";
    EXPECT_EQ(lines.back(), address);
    seen = lines.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <fake handler>\n", argv[0]);
    return 2;
  }
  g_handler = argv[1];
  return RUN_ALL_TESTS();
}
