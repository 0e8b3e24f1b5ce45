// A Win32 window with (when the engine is there) its one web view. All
// geometry is in physical pixels: the process is per-monitor DPI aware.

#include <algorithm>

#include "shell/win32/win32_backend.h"

namespace shell::win32 {

namespace {

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* monitors = reinterpret_cast<std::vector<Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  Monitor m;
  m.name = text::utf8_from_wide(info.szDevice);
  m.position = {int32_t(r.left), int32_t(r.top)};
  m.size = {uint32_t(std::max<LONG>(0, r.right - r.left)), uint32_t(std::max<LONG>(0, r.bottom - r.top))};
  m.scale_factor = double(dpi_of_monitor(monitor)) / 96.0;
  monitors->push_back(std::move(m));
  return TRUE;
}

}  // namespace

Win32Window::Win32Window(Win32Backend& backend, WindowHost& window) : backend_(backend), window_(window) {}

Win32Window::~Win32Window() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

Status Win32Window::create(HICON icon) {
  const WindowOptions& options = window_.options();
  const std::wstring title = text::wide_from_utf8(options.title);
  hwnd_ = CreateWindowExW(window_ex_style, window_class_name, title.c_str(), window_style, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) return Status::failure(error_text("CreateWindowExW failed", GetLastError()));
  if (icon) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  // The inner size is logical: in physical pixels at the DPI of the monitor
  // that the system put the window on.
  const UINT dpi = dpi_of_window(hwnd_);
  const RECT client{0, 0, to_physical(options.inner_size.width, dpi),
                    to_physical(options.inner_size.height, dpi)};
  const RECT outer = outer_rect_for_client(client, window_style, window_ex_style, dpi);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Visible from its creation, at that size, before the engine is asked
  // for the web view: a slow engine shows as a window that is starting.
  ShowWindow(hwnd_, SW_SHOW);
  return Status::success();
}

void Win32Window::attach_view(std::unique_ptr<WebView> view) {
  view_ = std::move(view);
  if (view_ && hwnd_) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    view_->set_bounds(client);
  }
}

// ----- queries --------------------------------------------------------------

Result<PhysicalSize> Win32Window::inner_size() const {
  RECT r{};
  if (!GetClientRect(hwnd_, &r)) return Result<PhysicalSize>::failure(error_text("GetClientRect failed", GetLastError()));
  return PhysicalSize{uint32_t(std::max<LONG>(0, r.right - r.left)), uint32_t(std::max<LONG>(0, r.bottom - r.top))};
}

Result<PhysicalPosition> Win32Window::outer_position() const {
  RECT r{};
  if (!GetWindowRect(hwnd_, &r)) return Result<PhysicalPosition>::failure(error_text("GetWindowRect failed", GetLastError()));
  return PhysicalPosition{int32_t(r.left), int32_t(r.top)};
}

Result<std::vector<Monitor>> Win32Window::available_monitors() const {
  std::vector<Monitor> monitors;
  if (!EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&monitors)))
    return Result<std::vector<Monitor>>::failure("EnumDisplayMonitors failed");
  return monitors;
}

// ----- requests -------------------------------------------------------------

Status Win32Window::set_outer_position(PhysicalPosition p) {
  if (!SetWindowPos(hwnd_, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
    return Status::failure(error_text("SetWindowPos failed", GetLastError()));
  return Status::success();
}

Status Win32Window::set_inner_size(PhysicalSize size) {
  const RECT client{0, 0, LONG(size.width), LONG(size.height)};
  const RECT outer = outer_rect_for_client(client, window_style, window_ex_style, dpi_of_window(hwnd_));
  if (!SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                    SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
    return Status::failure(error_text("SetWindowPos failed", GetLastError()));
  return Status::success();
}

Status Win32Window::set_focus() {
  if (!IsWindowVisible(hwnd_) || IsIconic(hwnd_) || GetForegroundWindow() == hwnd_)
    return Status::success();
  if (!SetForegroundWindow(hwnd_)) return Status::failure("SetForegroundWindow was refused");
  return Status::success();
}

Status Win32Window::close() {
  if (!PostMessageW(hwnd_, WM_CLOSE, 0, 0))
    return Status::failure(error_text("PostMessageW failed", GetLastError()));
  return Status::success();
}

// ----- events ---------------------------------------------------------------

void Win32Window::report_size() {
  if (!reporting_) return;
  auto size = inner_size();
  if (!size) return;
  if (have_size_ && *size == last_size_) return;
  have_size_ = true;
  last_size_ = *size;
  window_.report({WindowEventKind::resized, *size, {}});
}

void Win32Window::report_position() {
  // A minimised window sits at (-32000, -32000): not a position to report.
  if (!reporting_ || IsIconic(hwnd_)) return;
  auto position = outer_position();
  if (!position) return;
  if (have_position_ && *position == last_position_) return;
  have_position_ = true;
  last_position_ = *position;
  window_.report({WindowEventKind::moved, {}, *position});
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_GETMINMAXINFO: {
      if (const auto& min = window_.options().min_inner_size) {
        const UINT dpi = dpi_of_window(hwnd);
        const RECT client{0, 0, to_physical(min->width, dpi), to_physical(min->height, dpi)};
        const RECT outer = outer_rect_for_client(client, window_style, window_ex_style, dpi);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = outer.right - outer.left;
        info->ptMinTrackSize.y = outer.bottom - outer.top;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The window moved to a monitor of another scale: take the size the
      // system suggests, which keeps the logical size.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // The view follows even when the client area kept its pixel size.
      if (view_) {
        RECT client{};
        GetClientRect(hwnd, &client);
        view_->set_bounds(client);
      }
      return 0;
    }
    case WM_SIZE: {
      if (view_) {
        RECT client{};
        GetClientRect(hwnd, &client);
        view_->set_bounds(client);
      }
      if (wparam != SIZE_MINIMIZED) report_size();
      return 0;
    }
    case WM_MOVE:
      if (view_) view_->parent_moved();
      report_position();
      return 0;
    case WM_SETFOCUS:
      if (view_) view_->focus();
      return 0;
    case WM_CLOSE:
      window_.report({WindowEventKind::close_requested, {}, {}});
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: {
      if (view_) {
        view_->close();
        view_.reset();
      }
      return 0;
    }
    case WM_NCDESTROY: {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      const LRESULT result = DefWindowProcW(hwnd, message, wparam, lparam);
      window_.destroyed();  // may release this window: nothing after it
      return result;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace shell::win32
