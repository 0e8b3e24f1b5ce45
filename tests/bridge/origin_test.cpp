// Local and remote pages, by the origin the engine reports.

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "shell/page_origin.h"
#include "shell/wildcard.h"

namespace bridge_test {
namespace {

using shell::PageOriginKind;

TEST(PageOrigin, OnlyTheAppAssetOriginAndCustomSchemeHostsAreLocal) {
  const std::vector<std::string> schemes{"kelbrano"};
  const std::vector<std::string> local{
      "kelbrano://localhost",        // the custom-scheme form (WebKitGTK)
      "http://kelbrano.localhost",   // the Windows forms, either scheme
      "https://kelbrano.localhost",
      "http://kelbrano.localhost/",  // an origin as a URL serialises it
      "HTTP://KELBRANO.LOCALHOST",
      "kelbrano://kelbrano.localhost",
      // A default port written out is the same origin.
      "http://kelbrano.localhost:80",
      "https://kelbrano.localhost:443",
      "HTTP://KELBRANO.LOCALHOST:80/",
  };
  const std::vector<std::string> remote{
      "", "null", " ", "kelbrano", "garbage", "kelbrano://", "kelbrano:localhost",
      "kelbrano://localhost/index.html", "kelbrano://localhost?x", "kelbrano://localhost#x",
      "kelbrano://localhost:8080", "kelbrano://LOCALHOST", "kelbrano://localhost.",
      "kelbrano://user@localhost", "http://kelbrano.localhost/index.html",
      "http://user:pw@kelbrano.localhost", "http://localhost", "https://localhost",
      "http://127.0.0.1:38417", "https://www.kelbrano.com", "https://kelbrano.com",
      "http://kelbrano.localhost.example.com", "http://xkelbrano.localhost", "http://kelbrano-localhost",
      "http://.localhost", "http://sub.kelbrano.localhost", "kelbrano-ipc://localhost",
      "http://kelbrano-ipc.localhost", "file://", "file:///index.html", "data:text/html,x",
      "about:blank", "blob:kelbrano://localhost/1234",
      // The asset host on any other port is whatever server listens there.
      "http://kelbrano.localhost:8080", "https://kelbrano.localhost:8443", "https://kelbrano.localhost:80",
      "http://kelbrano.localhost:443", "http://kelbrano.localhost:0", "kelbrano://kelbrano.localhost:1",
  };
  for (const auto& o : local) EXPECT_EQ(shell::classify_page_origin(o, schemes), PageOriginKind::local) << o;
  for (const auto& o : remote)
    EXPECT_EQ(shell::classify_page_origin(o, schemes), PageOriginKind::remote) << "'" << o << "'";

  // Another registered scheme makes its own ".localhost" host local, on any scheme.
  const std::vector<std::string> more{"kelbrano", "media"};
  EXPECT_EQ(shell::classify_page_origin("https://media.localhost", more), PageOriginKind::local);
  EXPECT_EQ(shell::classify_page_origin("media://media.localhost", more), PageOriginKind::local);
  EXPECT_EQ(shell::classify_page_origin("https://media.localhost", schemes), PageOriginKind::remote);
  EXPECT_EQ(shell::classify_page_origin("https://media.localhost", {}), PageOriginKind::remote);
  EXPECT_EQ(shell::classify_page_origin("https://media.localhost:8443", more), PageOriginKind::remote);
}

TEST(PageOrigin, OriginOfAPageAddress) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://kelbrano.localhost/index.html", "http://kelbrano.localhost"},
      {"https://kelbrano.localhost/a/b?c#d", "https://kelbrano.localhost"},
      {"https://www.kelbrano.com:443/desktop/launch", "https://www.kelbrano.com"},
      {"http://127.0.0.1:38417/x", "http://127.0.0.1:38417"},
      {"kelbrano://localhost/index.html", "kelbrano://localhost"},
      {"about:blank", "null"},
      {"data:text/html,hi", "null"},
      {"file:///C:/index.html", "null"},
      {"not a url", "null"},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(shell::origin_of_address(address), origin) << address;
}

TEST_F(BridgeTest, TheBridgeClassifiesTheOriginItIsGivenAndNothingElse) {
  // Both Windows forms of the app asset origin are local pages.
  for (const char* origin : {"http://kelbrano.localhost", "https://kelbrano.localhost", local_origin}) {
    const shell::CommandReply reply = call("plugin:window|title", origin);
    EXPECT_TRUE(reply.ok) << origin << ": " << reply.json;
    EXPECT_EQ(reply.json, "\"Kelbrano\"");
  }
  // No origin, or an opaque one, is a remote page even with the right key;
  // arguments that claim otherwise change nothing.
  for (const char* origin : {"", "null"}) {
    const shell::CommandReply reply = bridge->handle(
        {"plugin:window|title", R"({"origin":"kelbrano://localhost"})", bridge->key(), origin, "main", "main"});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, "Command plugin:window|title not allowed by ACL");
  }
  // The asset host on another port is a remote page.
  EXPECT_EQ(call("plugin:window|title", "http://kelbrano.localhost:8080").json,
            "Command plugin:window|title not allowed by ACL");
  // Only the app asset scheme's host is local; another custom scheme's is
  // local only where the shell serves pages under that scheme.
  EXPECT_EQ(bridge->classify("https://extra.localhost"), PageOriginKind::remote);
  EXPECT_EQ(shell::classify_page_origin("https://extra.localhost", {"extra"}), PageOriginKind::local);
}

TEST(Wildcard, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},      {"main", "mains", false},
      {"main", "mai", false},     {"*", "", true},              {"*", "anything", true},
      {"", "", true},             {"", "x", false},             {"ma*", "main", true},
      {"*in", "main", true},      {"m*n", "mn", true},          {"m*n", "main", true},
      {"m*n", "mainx", false},    {"?", "", false},             {"?", "a", true},
      {"m?in", "main", true},     {"m?in", "mian", false},      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false}, {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**", "x", true},          {"*?", "", false},            {"win-*", "win-2", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace bridge_test
