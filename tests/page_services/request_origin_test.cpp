/*
 * Checks which page addresses may make a request and what origin is derived from them. In may_ask
 * an address is parsed, reduced to its origin and held against the navigation allow list built for
 * the main site and two hosts; failing at one of these steps means no. A second test looks at the
 * reduced origin itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "navigation_policy.h"
#include "shell/navigation_allow_list.h"
#include "shell/request_origin.h"

namespace {

// Whether a request from this address would be honoured: its origin is one
// the main window shows at top level.
bool may_ask(const char* address) {
  url::ParseResult site = url::parse("https://www.kelbrano.com/");
  constexpr std::array<std::string_view, 2> hosts = {"www.kelbrano.com", "kelbrano.com"};
  const shell::NavigationAllowList rules = kelbrano::navigation_allow_list(*site.url, hosts);
  url::ParseResult parsed = url::parse(address);
  if (!parsed) return false;
  std::optional<url::Url> origin = shell::origin_address(*parsed.url);
  return origin && rules.admits(*origin);
}

TEST(RequestOrigin, OnlyOriginsTheWindowShowsMayAsk) {
  struct Case {
    const char* address;
    bool may;
  } cases[] = {
      {"https://www.kelbrano.com/app/page?q=1", true},
      {"https://kelbrano.com:8443/", true},
      {"kelbrano://localhost/index.html", true},
      {"blob:https://www.kelbrano.com/1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
      {"http://www.kelbrano.com/", false},
      {"https://evil.example/", false},
      {"https://www.kelbrano.com.evil.example/", false},
      {"blob:https://evil.example/1b4e28ba", false},
      {"blob:null/1b4e28ba", false},
      {"data:text/csv,a,b", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_ask(c.address), c.may) << c.address;
}

TEST(RequestOrigin, TheOriginDropsEverythingButSchemeHostAndPort) {
  url::ParseResult parsed = url::parse("https://user:pw@www.kelbrano.com:443/a/b?c#d");
  ASSERT_TRUE(parsed);
  // Credentials, path, query and fragment go, and 443 disappears because it is the default port of
  // https. The 8443 of the next case stays.
  EXPECT_EQ(shell::origin_address(*parsed.url)->href(), "https://www.kelbrano.com/");
  parsed = url::parse("blob:https://kelbrano.com:8443/uuid");
  EXPECT_EQ(shell::origin_address(*parsed.url)->href(), "https://kelbrano.com:8443/");
}

}  // namespace
