// Looks at the running program from another process under the same Wine
// desktop: the missing-runtime dialog's window and controls, and the
// single-instance guard's named objects.
//
//   dialog_probe <identifier>
//
// Waits up to 60 s for a top-level window titled "Error", then prints one
// line per finding:
//   title <text>
//   control <class> <text>            (every child control, in Z order)
//   mutex <present|absent>            ("<identifier>-sim")
//   message-window <present|absent>   (class "<identifier>-sic", title "<identifier>-siw")
// Exits 1 when no dialog appeared.

#include <windows.h>

#include <cstdio>
#include <string>

#include "text/utf8.h"

namespace {

// Line breaks written as \n, so that each finding stays on one line.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::wstring text_of(HWND window) {
  // WM_GETTEXT works across processes, unlike GetWindowText for controls.
  const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(size_t(length > 0 ? length : 0) + 1, L'\0');
  const LRESULT copied = SendMessageW(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
  text.resize(size_t(copied > 0 ? copied : 0));
  return text;
}

BOOL CALLBACK print_control(HWND child, LPARAM) {
  wchar_t class_name[128] = {};
  GetClassNameW(child, class_name, 128);
  std::printf("control %s %s\n", text::utf8_from_wide(class_name).c_str(), one_line(text::utf8_from_wide(text_of(child))).c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::wstring id = text::wide_from_utf8(argv[1]);

  HWND dialog = nullptr;
  for (int i = 0; i < 600 && !dialog; ++i) {
    dialog = FindWindowW(nullptr, L"Error");
    if (!dialog) Sleep(100);
  }
  if (!dialog) {
    std::printf("no dialog\n");
    return 1;
  }
  std::printf("title %s\n", text::utf8_from_wide(text_of(dialog)).c_str());
  EnumChildWindows(dialog, &print_control, 0);

  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, (id + L"-sim").c_str());
  std::printf("mutex %s\n", mutex ? "present" : "absent");
  if (mutex) CloseHandle(mutex);
  const std::wstring sic = id + L"-sic", siw = id + L"-siw";
  HWND message_window = FindWindowW(sic.c_str(), siw.c_str());
  if (!message_window) message_window = FindWindowExW(HWND_MESSAGE, nullptr, sic.c_str(), siw.c_str());
  std::printf("message-window %s\n", message_window ? "present" : "absent");
  std::fflush(stdout);
  return 0;
}
