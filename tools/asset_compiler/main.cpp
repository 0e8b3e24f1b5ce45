// kelbrano-asset-compiler: compresses every file of the launcher folder into
// the generated asset table, and embeds the application icon image, decoded
// to RGBA here so that the program needs no image decoder of its own.
//
//   kelbrano-asset-compiler --launcher DIR --site-url-file FILE [--icon PNG] --out FILE.cpp
//
// HTML files carry the default site address: the token "@KELBRANO_DEFAULT_SITE@"
// (quotes included) is replaced by a script string literal of the site
// address as the program serialises it, without trailing "/".

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "text/trim.h"
#include "url/url.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view token = "\"@KELBRANO_DEFAULT_SITE@\"";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A JavaScript string literal that is also safe inside an HTML script element.
std::string script_string_literal(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&' || c == '\'') {
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string default_site(std::string configured) {
  url::ParseResult parsed = url::parse(configured);
  return text::trim_trailing_slashes(parsed ? parsed.url->href() : configured);
}

struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string pixels;  // rows top to bottom, 4 bytes a pixel
};

Rgba decode_png(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) throw std::runtime_error("no PNG loader");
  const bool written =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Closed once, whether or not the write went through.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* loaded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (loaded == nullptr) {
    g_object_unref(loader);
    throw std::runtime_error("the icon is not a PNG image");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    if (pixbuf) g_object_unref(pixbuf);
    throw std::runtime_error("the icon is not 8-bit RGBA");
  }
  Rgba out;
  out.width = uint32_t(gdk_pixbuf_get_width(pixbuf));
  out.height = uint32_t(gdk_pixbuf_get_height(pixbuf));
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const auto* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf));
  for (uint32_t y = 0; y < out.height; ++y)
    out.pixels.append(pixels + size_t(y) * stride, size_t(out.width) * 4);
  g_object_unref(pixbuf);
  return out;
}

std::string compress(const std::string& data, BrotliEncoderMode mode = BROTLI_MODE_TEXT) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size, out.data()))
    throw std::runtime_error("compression failed");
  return std::string(reinterpret_cast<const char*>(out.data()), out_size);
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(4) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n  ";
    out << unsigned(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path launcher, site_file, icon, out_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--launcher") launcher = argv[i + 1];
    else if (flag == "--site-url-file") site_file = argv[i + 1];
    else if (flag == "--icon") icon = argv[i + 1];
    else if (flag == "--out") out_path = argv[i + 1];
  }
  if (launcher.empty() || site_file.empty() || out_path.empty()) {
    std::cerr << "usage: kelbrano-asset-compiler --launcher DIR --site-url-file FILE [--icon PNG] --out FILE\n";
    return 2;
  }
  try {
    const std::string literal = script_string_literal(default_site(read_file(site_file)));
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(launcher))
      if (entry.is_regular_file())
        files.emplace_back("/" + fs::relative(entry.path(), launcher).generic_string(), entry.path());
    std::sort(files.begin(), files.end());

    std::ostringstream cpp;
    cpp << "// Generated by kelbrano-asset-compiler from launcher/. Do not edit.\n"
        << "#include \"config/generated_settings.h\"\n\nnamespace kelbrano::generated {\nnamespace {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      std::string content = read_file(files[i].second);
      if (files[i].first.size() > 5 && files[i].first.substr(files[i].first.size() - 5) == ".html") {
        const size_t at = content.find(token);
        if (at != std::string::npos) content.replace(at, token.size(), literal);
      }
      write_bytes(cpp, "asset_" + std::to_string(i), compress(content));
    }
    const Rgba image = icon.empty() ? Rgba{} : decode_png(read_file(icon));
    write_bytes(cpp, "icon", image.pixels.empty() ? std::string() : compress(image.pixels, BROTLI_MODE_GENERIC));
    cpp << "const config::EmbeddedAsset table[] = {\n";
    for (size_t i = 0; i < files.size(); ++i)
      cpp << "  {\"" << files[i].first << "\", asset_" << i << "},\n";
    if (files.empty()) cpp << "  {\"\", {}},\n";
    cpp << "};\n}  // namespace\n\n"
        << "config::AssetTable asset_table() {\n"
        << "  return {std::span<const config::EmbeddedAsset>(table, " << files.size() << "), "
        << image.width << ", " << image.height << ", std::span<const unsigned char>(icon, "
        << (image.pixels.empty() ? std::string("0") : "sizeof icon") << ")};\n"
        << "}\n\n"
        << "}  // namespace kelbrano::generated\n";

    // Write only on change, so that the table's users are not rebuilt for nothing.
    const std::string text = cpp.str();
    if (!fs::exists(out_path) || read_file(out_path) != text) {
      std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw std::runtime_error("cannot write " + out_path.string());
    }
  } catch (const std::exception& e) {
    std::cerr << "kelbrano-asset-compiler: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
