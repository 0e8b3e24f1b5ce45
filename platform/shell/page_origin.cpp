#include "shell/page_origin.h"

#include "shell/shell.h"
#include "url/url.h"

namespace shell {

namespace {

bool origin_shaped(const url::Url& u) {
  return !u.includes_credentials() && (u.path().empty() || u.path() == "/") && !u.query() &&
         !u.fragment() && !u.has_opaque_path();
}

}  // namespace

PageOriginKind classify_page_origin(std::string_view origin,
                                    const std::vector<std::string>& custom_schemes) {
  if (origin.empty() || origin == "null") return PageOriginKind::remote;
  url::ParseResult parsed = url::parse(origin);
  if (!parsed || !origin_shaped(*parsed.url)) return PageOriginKind::remote;
  const url::Url& u = *parsed.url;
  const std::optional<std::string_view> host = u.host();
  if (!host || host->empty()) return PageOriginKind::remote;

  // The shell serves its pages on the default port only. Any other port of
  // these hosts is a server of whatever program listens there (on Windows,
  // "*.localhost" is the machine's own loopback), never the shell; the
  // parser leaves a default port out, so port() is empty exactly then.
  if (u.port()) return PageOriginKind::remote;
  const std::string_view scheme = u.scheme();
  if (scheme == app_asset_scheme && *host == "localhost") return PageOriginKind::local;
  if ((scheme == "http" || scheme == "https") && *host == app_asset_host) return PageOriginKind::local;
  constexpr std::string_view suffix = ".localhost";
  if (host->size() > suffix.size() && host->substr(host->size() - suffix.size()) == suffix) {
    const std::string_view name = host->substr(0, host->size() - suffix.size());
    for (const auto& s : custom_schemes)
      if (s == name) return PageOriginKind::local;
  }
  return PageOriginKind::remote;
}

std::string origin_of_address(std::string_view address) {
  url::ParseResult parsed = url::parse(address);
  if (!parsed) return "null";
  const url::Url& u = *parsed.url;
  if (u.is_special()) return u.origin().serialize();
  const std::optional<std::string_view> host = u.host();
  if (!host || host->empty()) return "null";
  std::string origin = std::string(u.scheme()) + "://" + std::string(*host);
  if (u.port()) origin += ":" + std::to_string(*u.port());
  return origin;
}

}  // namespace shell
