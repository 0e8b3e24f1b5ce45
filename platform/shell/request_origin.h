#pragma once
// The origin that a download or a permission request comes from, as an
// address the window's navigation rules can judge: requests are honoured
// only from origins the window would show at top level.

#include <optional>

#include "url/url.h"

namespace shell {

// "scheme://host[:port]/" for an address with a tuple origin ("blob:" takes
// the origin of the address it holds); an address of the app asset scheme
// stands for itself. None for an opaque origin ("data:", "about:", "file:",
// a "blob:" of an opaque origin), whose requests nobody answers.
std::optional<url::Url> origin_address(const url::Url& address);

}  // namespace shell
