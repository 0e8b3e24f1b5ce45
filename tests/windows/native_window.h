#pragma once
// The Win32 window under a window of the core, for the tests that look at
// the native side.

#include <memory>

#include "shell/core.h"
#include "shell/win32/win32_backend.h"

inline shell::win32::Win32Window* native_window(const std::shared_ptr<shell::Window>& window) {
  auto* core_window = dynamic_cast<shell::CoreWindow*>(window.get());
  return core_window ? static_cast<shell::win32::Win32Window*>(core_window->native()) : nullptr;
}
