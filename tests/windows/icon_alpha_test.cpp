// An icon whose pixels all have alpha 0 takes its transparency from the
// mask: a clear mask bit is opaque, a set one fully transparent. This test
// program carries the crafted icon of make_test_icon.cpp as group 32512.

#include <windows.h>

#include <gtest/gtest.h>

#include "config/default_icon.h"
#include "test_icon.h"

namespace {

TEST(DefaultWindowIcon, AlphaComesFromTheMaskWhenTheImageHasNone) {
  if (GetSystemMetrics(SM_CXICON) != int(test_icon_side) || GetSystemMetrics(SM_CYICON) != int(test_icon_side))
    GTEST_SKIP() << "the large-icon size is not " << test_icon_side << ": the image would be scaled";
  const std::optional<shell::Icon> icon = kelbrano::config::load_default_window_icon({});
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->width, test_icon_side);
  ASSERT_EQ(icon->height, test_icon_side);
  ASSERT_EQ(icon->rgba.size(), size_t(test_icon_side) * test_icon_side * 4);

  size_t opaque = 0, clear = 0;
  for (uint32_t y = 0; y < test_icon_side; ++y) {
    for (uint32_t x = 0; x < test_icon_side; ++x) {
      const uint8_t* p = &icon->rgba[(size_t(y) * test_icon_side + x) * 4];
      const TestPixel want = test_icon_pixel(x, y);
      ASSERT_EQ(p[0], want.r) << x << "," << y;  // red first: BGRA was swapped
      ASSERT_EQ(p[1], want.g) << x << "," << y;
      ASSERT_EQ(p[2], want.b) << x << "," << y;
      ASSERT_EQ(p[3], test_icon_masked(x, y) ? 0 : 255) << x << "," << y;
      (p[3] ? opaque : clear)++;
    }
  }
  EXPECT_GT(opaque, 0u);
  EXPECT_GT(clear, 0u);
}

}  // namespace
