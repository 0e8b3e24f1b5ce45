#pragma once
// The crafted icon of the alpha-from-mask test (make_test_icon.cpp writes it,
// icon_alpha_test.cpp checks what is loaded from it).

#include <cstdint>

inline constexpr uint32_t test_icon_side = 32;

struct TestPixel {
  uint8_t r, g, b;
};

inline TestPixel test_icon_pixel(uint32_t x, uint32_t y) {
  return {0x80, uint8_t(y * 8), uint8_t(x * 8)};
}

// An irregular pattern, so that a flipped or shifted mask shows.
inline bool test_icon_masked(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 5 == 0 || x >= 28; }
