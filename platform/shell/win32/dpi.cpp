// Per-monitor DPI awareness, set in code. The functions that do it exist
// only on newer Windows versions, so each is looked up at run time and the
// older way taken where it is missing.

#include <cmath>

#include "shell/win32/win32_backend.h"

namespace shell::win32 {

namespace {

// Values of the SDK's DPI_AWARENESS_CONTEXT handles and PROCESS_DPI_AWARENESS.
const HANDLE per_monitor_aware_v2 = reinterpret_cast<HANDLE>(intptr_t(-4));
const HANDLE per_monitor_aware = reinterpret_cast<HANDLE>(intptr_t(-3));
constexpr int process_per_monitor_dpi_aware = 2;
constexpr int monitor_effective_dpi = 0;

template <class F>
F user32_function(const char* name) {
  static HMODULE user32 = LoadLibraryW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

template <class F>
F shcore_function(const char* name) {
  static HMODULE shcore = LoadLibraryW(L"shcore.dll");
  return shcore ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(shcore, name))) : nullptr;
}

UINT system_dpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? UINT(dpi) : 96;
}

}  // namespace

bool make_process_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
    if (set_context(per_monitor_aware_v2) || set_context(per_monitor_aware)) return true;
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  if (auto set_awareness = shcore_function<SetAwareness>("SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(process_per_monitor_dpi_aware))) return true;
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto set_aware = user32_function<SetAware>("SetProcessDPIAware")) return set_aware() != FALSE;
  return false;
}

UINT dpi_of_window(HWND window) {
  using GetDpiForWindow = UINT(WINAPI*)(HWND);
  static auto get = user32_function<GetDpiForWindow>("GetDpiForWindow");
  if (get && window) {
    const UINT dpi = get(window);
    if (dpi > 0) return dpi;
  }
  return system_dpi();
}

UINT dpi_of_monitor(HMONITOR monitor) {
  using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static auto get = shcore_function<GetDpiForMonitor>("GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (get && monitor && SUCCEEDED(get(monitor, monitor_effective_dpi, &x, &y)) && x > 0) return x;
  return system_dpi();
}

RECT outer_rect_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static auto adjust_for_dpi = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi");
  RECT r = client;
  if (!(adjust_for_dpi && adjust_for_dpi(&r, style, FALSE, ex_style, dpi))) {
    r = client;
    AdjustWindowRectEx(&r, style, FALSE, ex_style);
  }
  return r;
}

int to_physical(double logical, UINT dpi) { return int(std::lround(logical * double(dpi) / 96.0)); }

}  // namespace shell::win32
