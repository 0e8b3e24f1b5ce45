#pragma once
// The addresses a window may show at top level, as a list: the decision over
// it (admits), and the same list as content rules in WebKit's content-blocker
// format, so that an engine can enforce it before a request is sent. Both are
// defined here, once; an engine's backend only compiles the rules.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace shell {

struct NavigationAllowList {
  struct Origin {
    std::string scheme;
    std::string host;                // serialised host
    std::optional<uint16_t> port;    // none: any port
  };
  // Allowed whatever the rest of the address.
  std::vector<std::string> schemes;
  // An address on a listed scheme and host, on the listed port. An address
  // without a port is on its scheme's default port (the parser leaves that
  // port out).
  std::vector<Origin> origins;
  // Schemes whose addresses hold another address ("blob:https://host/id"):
  // allowed when the two lists above admit the address inside, which is not
  // itself an address of a wrapping scheme.
  std::vector<std::string> wrapping_schemes;

  // Whether the list allows the address.
  bool admits(const url::Url& address) const;
};

// The content-blocker rules that block every main-frame document load but
// those of the addresses the list admits, in the engine's own reading of the
// serialised address; frames inside the page are not matched.
std::string content_rules_json(const NavigationAllowList& list);

}  // namespace shell
