// The default window icon, loaded from this test program's own resources:
// the application icon group, at the system's large-icon size, as RGBA.
//
//   windows_icon_test <icon.ico>

#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "config/default_icon.h"

namespace {

std::string g_icon_file;

#pragma pack(push, 2)
struct FileEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes, offset;
};
#pragma pack(pop)

// The PNG image of the given size from the ICO file.
std::vector<uint8_t> png_of_size(uint32_t side) {
  std::ifstream in(g_icon_file, std::ios::binary);
  const std::vector<uint8_t> ico{std::istreambuf_iterator<char>(in), {}};
  if (ico.size() < 6) return {};
  WORD count = 0;
  std::memcpy(&count, ico.data() + 4, 2);
  for (WORD i = 0; i < count; ++i) {
    FileEntry e;
    std::memcpy(&e, ico.data() + 6 + i * sizeof(FileEntry), sizeof(e));
    if ((e.width == 0 ? 256u : e.width) == side && size_t(e.offset) + e.bytes <= ico.size())
      return {ico.begin() + e.offset, ico.begin() + e.offset + e.bytes};
  }
  return {};
}

// Decodes a PNG to straight (not premultiplied) RGBA with the system's codec.
std::vector<uint8_t> decode_rgba(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height) {
  std::vector<uint8_t> rgba;
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
    return rgba;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  if (SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), DWORD(png.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr,
                                      0.0, WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&width, &height))) {
    rgba.resize(size_t(width) * height * 4);
    if (FAILED(converter->CopyPixels(nullptr, width * 4, UINT(rgba.size()), rgba.data()))) rgba.clear();
  }
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (stream) stream->Release();
  factory->Release();
  return rgba;
}

TEST(DefaultWindowIcon, IsTheIconImageOfTheLargeIconSizeAsRgba) {
  const int side = GetSystemMetrics(SM_CXICON);
  ASSERT_GT(side, 0);
  ASSERT_EQ(side, GetSystemMetrics(SM_CYICON));
  const std::optional<shell::Icon> icon = kelbrano::config::load_default_window_icon({});
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, uint32_t(side));
  EXPECT_EQ(icon->height, uint32_t(side));
  ASSERT_EQ(icon->rgba.size(), size_t(side) * side * 4);

  const std::vector<uint8_t> png = png_of_size(uint32_t(side));
  if (png.empty()) GTEST_SKIP() << "the icon has no image of exactly " << side << " pixels";
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> expected = decode_rgba(png, w, h);
  ASSERT_EQ(w, uint32_t(side));
  ASSERT_EQ(h, uint32_t(side));
  ASSERT_EQ(expected.size(), icon->rgba.size());

  // Fully transparent pixels may carry any colour; all others must match.
  size_t transparent = 0, opaque = 0;
  for (size_t i = 0; i < expected.size(); i += 4) {
    const uint32_t x = uint32_t(i / 4) % w, y = uint32_t(i / 4) / w;
    ASSERT_EQ(icon->rgba[i + 3], expected[i + 3]) << "alpha at " << x << "," << y;
    if (expected[i + 3] == 0) {
      ++transparent;
      continue;
    }
    if (expected[i + 3] == 255) ++opaque;
    ASSERT_EQ(std::memcmp(&icon->rgba[i], &expected[i], 3), 0)
        << "colour at " << x << "," << y << ": got " << int(icon->rgba[i]) << "," << int(icon->rgba[i + 1])
        << "," << int(icon->rgba[i + 2]) << " want " << int(expected[i]) << "," << int(expected[i + 1])
        << "," << int(expected[i + 2]);
  }
  // The artwork: transparent corners around an opaque rounded square.
  EXPECT_GT(transparent, 0u);
  EXPECT_GT(opaque, size_t(side) * side / 2);
  // Top-left corner transparent, centre navy or white or pink, never clear.
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[(size_t(side / 2) * side + side / 2) * 4 + 3], 255);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <icon.ico>\n", argv[0]);
    return 2;
  }
  g_icon_file = argv[1];
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int status = RUN_ALL_TESTS();
  CoUninitialize();
  return status;
}
