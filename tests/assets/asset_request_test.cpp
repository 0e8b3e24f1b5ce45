// The asset handler and source, over the asset table the asset compiler
// makes from launcher/ for this suite's settings (its fixture), and over
// tables made here.

#include <gtest/gtest.h>

#include "config/asset_request.h"
#include "config/default_icon.h"
#include "config/generated_settings.h"

namespace {

using kelbrano::config::AssetSource;
using kelbrano::config::content_type_for;
using kelbrano::config::serve_asset;

const AssetSource& embedded_assets() {
  static const AssetSource source(kelbrano::generated::asset_table());
  return source;
}

std::string header(const shell::AssetResponse& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "<none>";
}

shell::AssetResponse get(const std::string& address, const std::string& origin = "kelbrano://localhost") {
  return serve_asset(embedded_assets(), {address, origin});
}

const std::string& launcher() {
  static const std::string page = *embedded_assets().get("/index.html");
  return page;
}

TEST(AssetTable, HoldsTheLauncherAsBrotli) {
  auto all = embedded_assets().list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, "/index.html");
  EXPECT_NE(launcher().find("<html"), std::string::npos);
  EXPECT_EQ(launcher().find("@KELBRANO_DEFAULT_SITE@"), std::string::npos)
      << "the build replaces the default-site token";
  EXPECT_NE(launcher().find("\"http://127.0.0.1:38417\""), std::string::npos);
  EXPECT_TRUE(embedded_assets().hashes("/index.html").empty());
  EXPECT_FALSE(embedded_assets().get("index.html")) << "keys are exact";
}

struct Case {
  const char* address;
  const char* type;
};

TEST(AssetRequest, EveryPathAnswersTheLauncherTypedByItsName) {
  const Case cases[] = {
      {"kelbrano://localhost", "text/html"},
      {"kelbrano://localhost/", "text/html"},
      {"kelbrano://localhost/index.html", "text/html"},
      {"kelbrano://localhost/index", "text/html"},
      {"kelbrano://localhost/index.html/", "text/html"},
      {"kelbrano://localhost/index.html?x=1#frag", "text/html"},
      {"kelbrano://localhost/%69ndex.html", "text/html"},
      {"kelbrano://localhost/a/../index.html", "text/html"},
      {"kelbrano://localhost/a\\b", "text/html"},
      {"kelbrano://localhost/favicon.ico", "image/vnd.microsoft.icon"},
      {"kelbrano://localhost/app.js", "text/javascript"},
      {"kelbrano://localhost/m.mjs", "text/javascript"},
      {"kelbrano://localhost/s.css", "text/css"},
      {"kelbrano://localhost/s.less", "text/css"},
      {"kelbrano://localhost/d.json", "application/json"},
      {"kelbrano://localhost/d.jsonld", "application/ld+json"},
      {"kelbrano://localhost/i.svg", "image/svg+xml"},
      {"kelbrano://localhost/t.txt", "text/plain"},
      {"kelbrano://localhost/v.mp4", "video/mp4"},
      {"kelbrano://localhost/b.bin", "application/octet-stream"},
      {"kelbrano://localhost/r.rtf", "application/rtf"},
      {"kelbrano://localhost/c.csv", "text/csv"},
      {"kelbrano://localhost/x.unknown", "text/html"},
      {"kelbrano://localhost/%FF%FE", "text/html"},
      {"other://host/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = get(c.address);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, launcher());
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "kelbrano://localhost");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<none>");
    EXPECT_EQ(r.headers.size(), 2u);
  }
}

TEST(AssetRequest, AllowOriginIsTheRequestingWindowsOrigin) {
  auto r = get("kelbrano://localhost/index.html", "http://kelbrano.localhost");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "http://kelbrano.localhost");
}

TEST(AssetRequest, NothingFoundIsA500WithTheSameOriginHeader) {
  const AssetSource empty({});
  auto r = serve_asset(empty, {"kelbrano://localhost/x", "kelbrano://localhost"});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "kelbrano://localhost");
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");
}

TEST(AssetRequest, AStreamThatDoesNotDecompressIsNotFound) {
  static const unsigned char garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const kelbrano::config::EmbeddedAsset table[] = {{"/index.html", garbage}};
  const AssetSource broken(kelbrano::config::AssetTable{table});
  EXPECT_FALSE(broken.get("/index.html"));
  EXPECT_EQ(serve_asset(broken, {"kelbrano://localhost/", "kelbrano://localhost"}).status, 500);
}

TEST(ContentType, SignaturesWinOverTheNameExceptForSvgAndPlainText) {
  const std::string png("\x89PNG\r\n\x1A\nrest", 12);
  EXPECT_EQ(content_type_for("x.html", png), "image/png");
  EXPECT_EQ(content_type_for("x.svg", png), "image/svg+xml");
  EXPECT_EQ(content_type_for("x.css", "%PDF-1.7"), "application/pdf");
  EXPECT_EQ(content_type_for("run", "#!/bin/sh\n"), "text/x-shellscript");
  EXPECT_EQ(content_type_for("a.json", "<?xml version=\"1.0\"?>"), "text/xml");
  EXPECT_EQ(content_type_for("a.json", "<!doctype html>"), "application/json");
  EXPECT_EQ(content_type_for("html", "plain words"), "text/html") << "no dot: the whole path is the extension";
  EXPECT_EQ(content_type_for("txt", "plain words"), "text/plain");
}

#ifndef _WIN32
TEST(DefaultIcon, TheEmbeddedIconDecodesToWholeRgbaRows) {
  auto icon = kelbrano::config::load_default_window_icon(kelbrano::generated::asset_table());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  ASSERT_EQ(icon->rgba.size(), size_t(icon->width) * icon->height * 4);
  // The icon has a transparent corner and an opaque middle.
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[(size_t(128) * icon->width + 128) * 4 + 3], 255);
}

TEST(DefaultIcon, ATableWithoutAnIconGivesNone) {
  EXPECT_FALSE(kelbrano::config::load_default_window_icon({}));
}
#endif

}  // namespace
