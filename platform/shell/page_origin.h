#pragma once
// Local and remote pages: the kind of page a bridge call came from, judged by
// the origin the engine reported for the call (never by anything the page
// itself sent).

#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"

namespace shell {

// Local when the origin is the app asset origin in one of its forms:
// "kelbrano://localhost" (the custom-scheme form), "http://kelbrano.localhost"
// or "https://kelbrano.localhost"; or when its host is the name of one of
// custom_schemes followed by ".localhost"; in every case on the scheme's
// default port only (written out or left out). Everything else is remote: an
// empty or "null" origin, one that does not parse, one with another port
// ("http://kelbrano.localhost:8080"), and one that carries more than an
// origin does (credentials, a path, a query or a fragment).
PageOriginKind classify_page_origin(std::string_view origin,
                                    const std::vector<std::string>& custom_schemes);

// The origin of a page address in the form an Origin header carries it, for
// engines that report the calling page's address rather than its origin:
// "scheme://host[:port]" (port only when not the scheme's default), or "null"
// for an address without a host or one that does not parse.
std::string origin_of_address(std::string_view address);

}  // namespace shell
