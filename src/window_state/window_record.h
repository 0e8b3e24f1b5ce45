#pragma once
// One window's saved geometry, and the map of them kept in the window-state
// file.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kelbrano::window_state {

// The aspects of a window that can be tracked, as bit values.
namespace state_flag {
inline constexpr uint32_t size = 1;
inline constexpr uint32_t position = 2;
inline constexpr uint32_t maximized = 4;
inline constexpr uint32_t visible = 8;
inline constexpr uint32_t decorations = 16;
inline constexpr uint32_t fullscreen = 32;
inline constexpr uint32_t all = 63;
}  // namespace state_flag

// Sizes are the client area, positions the frame's top-left corner in
// virtual-screen coordinates; all in physical pixels. A value-initialised
// record is the default record, which counts as "no record" on restore.
struct WindowRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t prev_x = 0;  // x before the last recorded move
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// Window label (or the key it maps to) -> record.
using StateMap = std::map<std::string, WindowRecord, std::less<>>;

}  // namespace kelbrano::window_state
