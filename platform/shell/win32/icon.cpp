// The default window icon as an icon handle: a 32-bit DIB with the image's
// own alpha, and an empty mask.

#include <cstring>

#include "shell/win32/win32_backend.h"

namespace shell::win32 {

HICON icon_from_rgba(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != size_t(icon.width) * size_t(icon.height) * 4)
    return nullptr;
  const int width = int(icon.width), height = int(icon.height);

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = width;
  header.bV5Height = -height;  // top-down, like the image
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;

  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                   nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (color == nullptr || bits == nullptr) {
    if (color) DeleteObject(color);
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {  // RGBA -> BGRA
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  GdiFlush();

  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  if (mask == nullptr) {
    DeleteObject(color);
    return nullptr;
  }
  // The alpha channel decides; the mask is all clear (opaque).
  std::vector<uint8_t> zeros(size_t((width + 15) / 16 * 2) * size_t(height), 0);
  SetBitmapBits(mask, DWORD(zeros.size()), zeros.data());

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON handle = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return handle;
}

}  // namespace shell::win32
