// The default window icon on Windows: the executable's own icon group 32512
// at the system's large-icon size, read back as RGBA.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "config/default_icon.h"

namespace kelbrano::config {

namespace {

constexpr WORD application_icon_id = 32512;

// Reads a bitmap as 32-bit top-down BGRA of the given size; empty on failure.
std::vector<uint8_t> read_bits(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bits(size_t(width) * size_t(height) * 4);
  const int lines = GetDIBits(dc, bitmap, 0, UINT(height), bits.data(), &info, DIB_RGB_COLORS);
  if (lines < height) bits.clear();
  return bits;
}

}  // namespace

std::optional<shell::Icon> load_default_window_icon(const AssetTable&) {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;

  HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                             MAKEINTRESOURCEW(application_icon_id), IMAGE_ICON,
                                             width, height, 0));
  if (icon == nullptr) return std::nullopt;

  ICONINFO parts{};
  if (!GetIconInfo(icon, &parts)) {
    DestroyIcon(icon);
    return std::nullopt;
  }

  std::optional<shell::Icon> result;
  if (parts.hbmColor != nullptr) {  // a monochrome icon has none
    HDC dc = GetDC(nullptr);
    std::vector<uint8_t> pixels = read_bits(dc, parts.hbmColor, width, height);
    bool ok = !pixels.empty();
    bool any_alpha = false;
    for (size_t i = 3; ok && i < pixels.size(); i += 4)
      if (pixels[i] != 0) {
        any_alpha = true;
        break;
      }
    if (ok && !any_alpha) {
      // No alpha of its own: a clear mask bit is opaque, a set one transparent.
      const std::vector<uint8_t> mask = read_bits(dc, parts.hbmMask, width, height);
      ok = !mask.empty();
      for (size_t i = 0; ok && i < pixels.size(); i += 4) pixels[i + 3] = mask[i] == 0 ? 255 : 0;
    }
    ReleaseDC(nullptr, dc);
    if (ok) {
      for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // BGRA -> RGBA
      result = shell::Icon{uint32_t(width), uint32_t(height), std::move(pixels)};
    }
  }

  if (parts.hbmColor != nullptr) DeleteObject(parts.hbmColor);
  if (parts.hbmMask != nullptr) DeleteObject(parts.hbmMask);
  DestroyIcon(icon);
  return result;
}

}  // namespace kelbrano::config
