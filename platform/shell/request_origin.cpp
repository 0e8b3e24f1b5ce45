#include "shell/request_origin.h"

#include <string>

#include "shell/shell.h"

namespace shell {

std::optional<url::Url> origin_address(const url::Url& address) {
  if (address.scheme() == app_asset_scheme) return address;
  const url::Origin origin = address.origin();
  if (origin.opaque) return std::nullopt;
  url::ParseResult parsed = url::parse(origin.serialize() + "/");
  if (!parsed) return std::nullopt;
  return *parsed.url;
}

}  // namespace shell
