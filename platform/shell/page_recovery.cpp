/*
 * Chooses the address a window loads after its page fails. Lost processes and network failures are
 * counted separately, and in either count the third within a minute gives the launcher page with
 * "held" set. The caller has to keep reporting which page is showing and which has committed,
 * since the answers are built from those two addresses.
 */
#include "shell/page_recovery.h"

#include "url/url.h"

namespace shell {

namespace {

// As the page's encodeURIComponent: what URLSearchParams decodes back to
// the same text ("+" and "&" included).
std::string encode_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                       c == '\'' || c == '(' || c == ')';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      // The unsigned byte keeps both indexes within the sixteen digits: '/' is 0x2F and becomes
      // %2F, and the byte 0xC3 becomes %C3.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string launcher_address(std::string_view app_origin, std::string_view app_path,
                             const LauncherReturn& what) {
  std::string address = std::string(app_origin) + "/" + std::string(app_path);
  std::string fragment;
  if (!what.return_to.empty()) fragment = "return=" + encode_component(what.return_to);
  if (what.held) fragment += fragment.empty() ? "held" : "&held";
  if (!fragment.empty()) address += "#" + fragment;
  return address;
}

PageRecovery::PageRecovery(std::string app_origin, std::string app_path,
                           std::optional<NavigationAllowList> shown)
    : app_origin_(std::move(app_origin)), app_path_(std::move(app_path)), shown_list_(std::move(shown)) {}

void PageRecovery::shown(std::string_view address) {
  committed_ = address;
  address_ = address;
}

bool PageRecovery::site_page(std::string_view address) const {
  if (!shown_list_) return false;
  url::ParseResult parsed = url::parse(address);
  if (!parsed || (parsed.url->scheme() != "https" && parsed.url->scheme() != "http")) return false;
  // Where the app's own pages are served over http (WebView2), their host
  // is no site's.
  url::ParseResult app = url::parse(app_origin_);
  if (app && parsed.url->host() == app.url->host()) return false;
  return shown_list_->admits(*parsed.url);
}

bool PageRecovery::launcher(std::string_view address) const {
  const std::string start = app_origin_ + "/" + app_path_;
  // The prefix must end the address or be followed by a fragment or query: with the path
  // index.html, an address ending in index.html5 is not the launcher.
  return address.substr(0, start.size()) == start &&
         (address.size() == start.size() || address[start.size()] == '#' || address[start.size()] == '?');
}

std::string PageRecovery::lost(Clock::time_point now) {
  // An address that is no site page is dropped here, which leaves "#held" alone as the fragment.
  if (losses_.lost(now) == LossAnswer::hold)
    return launcher_address(app_origin_, app_path_, {site_page(address_) ? address_ : "", true});
  return again();
}

std::string PageRecovery::again() const {
  return address_.empty() ? launcher_address(app_origin_, app_path_, {}) : address_;
}

std::optional<std::string> PageRecovery::network_failed(std::string_view address, Clock::time_point now) {
  if (!site_page(address)) return std::nullopt;
  // The order matters: a failure is counted only when the launcher was the last page committed, so
  // failures met while browsing the site do not add up to a hold.
  const bool held = launcher(committed_) && failed_returns_.lost(now) == LossAnswer::hold;
  return launcher_address(app_origin_, app_path_, {std::string(address), held});
}

}  // namespace shell
