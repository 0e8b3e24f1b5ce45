// Writes the crafted icon of the alpha-from-mask test: one 32 x 32 image,
// 32 bits a pixel, every alpha byte 0, with an AND mask.
//
//   make_test_icon <out.ico>
//
// Colour of pixel (x, y), rows top to bottom: red 0x80, green 8y, blue 8x.
// Mask: set (transparent) where test_icon_masked(x, y), clear elsewhere.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "test_icon.h"

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  constexpr uint32_t n = test_icon_side;
  constexpr uint32_t mask_stride = (n + 31) / 32 * 4;

  std::vector<uint8_t> image;
  // BITMAPINFOHEADER: the height counts the colour and the mask rows.
  put32(image, 40);
  put32(image, n);
  put32(image, n * 2);
  put16(image, 1);
  put16(image, 32);
  put32(image, 0);  // BI_RGB
  put32(image, n * n * 4 + mask_stride * n);
  put32(image, 0);
  put32(image, 0);
  put32(image, 0);
  put32(image, 0);
  // Colour rows, bottom to top, BGRA with alpha 0.
  for (uint32_t row = 0; row < n; ++row) {
    const uint32_t y = n - 1 - row;
    for (uint32_t x = 0; x < n; ++x) {
      const TestPixel p = test_icon_pixel(x, y);
      image.insert(image.end(), {p.b, p.g, p.r, 0});
    }
  }
  // Mask rows, bottom to top, one bit a pixel, most significant first.
  for (uint32_t row = 0; row < n; ++row) {
    const uint32_t y = n - 1 - row;
    std::vector<uint8_t> bits(mask_stride, 0);
    for (uint32_t x = 0; x < n; ++x)
      if (test_icon_masked(x, y)) bits[x / 8] |= uint8_t(0x80 >> (x % 8));
    image.insert(image.end(), bits.begin(), bits.end());
  }

  std::vector<uint8_t> ico;
  put16(ico, 0);
  put16(ico, 1);  // icon
  put16(ico, 1);  // one image
  ico.push_back(uint8_t(n));
  ico.push_back(uint8_t(n));
  ico.push_back(0);
  ico.push_back(0);
  put16(ico, 1);
  put16(ico, 32);
  put32(ico, uint32_t(image.size()));
  put32(ico, 6 + 16);
  ico.insert(ico.end(), image.begin(), image.end());

  FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 1;
  const bool ok = std::fwrite(ico.data(), 1, ico.size(), out) == ico.size();
  return std::fclose(out) == 0 && ok ? 0 : 1;
}
