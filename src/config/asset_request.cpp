#include "config/asset_request.h"

#include <array>
#include <optional>
#include <vector>

#include "text/utf8.h"
#include "url/percent_encoding.h"

namespace kelbrano::config {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A lookup candidate as an asset key: rooted, split at "/" and "\",
// empty segments dropped, "." and ".." kept as they are.
std::string asset_key(std::string_view candidate) {
  std::string key;
  size_t start = 0;
  for (size_t i = 0; i <= candidate.size(); ++i) {
    if (i == candidate.size() || candidate[i] == '/' || candidate[i] == '\\') {
      if (i > start) {
        key += '/';
        key.append(candidate.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return key.empty() ? "/" : key;
}

struct Signature {
  size_t offset;
  std::string_view bytes;
  std::string_view type;
};

// Leading-byte signatures of common file types.
constexpr std::array<Signature, 27> signatures{{
    {0, "\x89PNG\r\n\x1A\n", "image/png"},
    {0, "\xFF\xD8\xFF", "image/jpeg"},
    {0, "GIF87a", "image/gif"},
    {0, "GIF89a", "image/gif"},
    {8, "WEBP", "image/webp"},
    {0, "BM", "image/bmp"},
    {0, std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
    {0, "ID3", "audio/mpeg"},
    {0, "OggS", "audio/ogg"},
    {8, "WAVE", "audio/x-wav"},
    {0, "fLaC", "audio/x-flac"},
    {4, "ftyp", "video/mp4"},
    {0, "\x1A\x45\xDF\xA3", "video/webm"},
    {0, std::string_view("PK\x03\x04", 4), "application/zip"},
    {0, "\x1F\x8B", "application/gzip"},
    {0, "7z\xBC\xAF\x27\x1C", "application/x-7z-compressed"},
    {0, "Rar!\x1A\x07", "application/vnd.rar"},
    {0, "BZh", "application/x-bzip2"},
    {0, std::string_view("\xFD" "7zXZ\x00", 6), "application/x-xz"},
    {0, "wOFF", "font/woff"},
    {0, "wOF2", "font/woff2"},
    {0, std::string_view("\x00\x01\x00\x00\x00", 5), "font/ttf"},
    {0, "OTTO", "font/otf"},
    {0, "%PDF-", "application/pdf"},
    {0, "MZ", "application/x-msdownload"},
    {0, "\x7F" "ELF", "application/x-executable"},
    {0, "<?xml", "text/xml"},
}};

std::optional<std::string_view> sniff(std::string_view body) {
  if (body.substr(0, 2) == "#!") return "text/x-shellscript";
  for (const auto& s : signatures)
    if (body.size() >= s.offset + s.bytes.size() && body.substr(s.offset, s.bytes.size()) == s.bytes)
      return s.type;
  return std::nullopt;
}

std::string_view type_for_extension(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 17> table{{
      {"css", "text/css"},       {"less", "text/css"},
      {"sass", "text/css"},      {"styl", "text/css"},
      {"csv", "text/csv"},       {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain"},     {"", "text/html"},
  }};
  for (const auto& e : table)
    if (e.ext == ext && !e.ext.empty()) return e.type;
  return "text/html";
}

}  // namespace

std::string content_type_for(std::string_view decoded_path, std::string_view body) {
  if (!ends_with(decoded_path, ".svg")) {
    if (auto sniffed = sniff(body); sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  return std::string(type_for_extension(decoded_path));
}

shell::AssetResponse serve_asset(const AssetSource& source, const shell::AssetRequest& request) {
  // Query and fragment play no part.
  std::string_view address = request.url;
  address = address.substr(0, address.find_first_of("?#"));

  // The path below the custom-scheme origin.
  std::string_view path;
  if (address.substr(0, shell::app_asset_custom_origin.size()) == shell::app_asset_custom_origin)
    path = address.substr(shell::app_asset_custom_origin.size());

  // The response's fixed header.
  shell::AssetResponse response;
  response.status = 200;
  response.headers.push_back({"Access-Control-Allow-Origin", request.window_origin});

  // One trailing "/" off, percent-decoded, rooted at the front-end folder.
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string decoded = text::utf8_lossy(url::percent_decode(path));
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }

  // The asset itself, then with ".html", then as a folder's index, then the launcher.
  std::optional<std::string> content;
  std::string found_key;
  for (const std::string& candidate :
       {decoded, decoded + ".html", decoded + "/index.html", std::string("index.html")}) {
    std::string key = asset_key(candidate);
    if ((content = source.get(key))) {
      found_key = std::move(key);
      break;
    }
  }

  // Nothing at all: cannot happen while the launcher is in the table.
  if (!content) {
    response.status = 500;
    response.headers.push_back({"Content-Type", "text/plain"});
    response.body = "asset not found: " + decoded;
    return response;
  }

  // HTML is read as UTF-8 text; no policy is configured, nothing is rewritten.
  response.body = ends_with(found_key, ".html") ? text::utf8_lossy(*content) : std::move(*content);
  // The type follows the name that was asked for.
  response.headers.push_back({"Content-Type", content_type_for(decoded, response.body)});
  return response;
}

}  // namespace kelbrano::config
