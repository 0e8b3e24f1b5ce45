// The default window icon on Linux: the application icon PNG embedded in
// the asset table, decoded to RGBA.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "config/asset_table.h"
#include "config/default_icon.h"

namespace kelbrano::config {

std::optional<shell::Icon> load_default_window_icon() {
  const auto png = generated::icon_png;
  if (png.empty()) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::nullopt;
  std::optional<shell::Icon> icon;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        gdk_pixbuf_get_n_channels(pixbuf) == 4) {
      shell::Icon out;
      out.width = uint32_t(gdk_pixbuf_get_width(pixbuf));
      out.height = uint32_t(gdk_pixbuf_get_height(pixbuf));
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
      out.rgba.reserve(size_t(out.width) * out.height * 4);
      for (uint32_t y = 0; y < out.height; ++y)
        out.rgba.insert(out.rgba.end(), pixels + size_t(y) * stride,
                        pixels + size_t(y) * stride + size_t(out.width) * 4);
      icon = std::move(out);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace kelbrano::config
