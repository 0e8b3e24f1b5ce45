#include <gtest/gtest.h>

#include "navigation_policy.h"
#include "shell/navigation_allow_list.h"

namespace {

enum Outcome { shown, handed_off, dropped, unparsable };

struct Case {
  const char* address;
  Outcome outcome;
  const char* handed = nullptr;  // the text the system receives, when handed off
};

constexpr std::array<std::string_view, 2> hosts = {"www.kelbrano.com", "kelbrano.com"};

// An opener that records the text the system would receive.
kelbrano::AddressOpener recording(std::vector<std::string>* opened) {
  return [opened](const url::Url& address) { opened->push_back(address.href()); };
}

// Runs the hook the way the shell does: parse first, refuse what does not parse.
Outcome decide(const url::Url& site, const char* address, std::vector<std::string>* opened) {
  kelbrano::NavigationPolicy policy(kelbrano::navigation_allow_list(site, hosts), recording(opened));
  auto parsed = url::parse(address);
  if (!parsed) return unparsable;
  if (policy(*parsed.url)) return shown;
  return opened->empty() ? dropped : handed_off;
}

void check(const char* site_text, const std::vector<Case>& cases) {
  auto site = url::parse(site_text);
  ASSERT_TRUE(site) << site_text;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(site_text) + " -> " + c.address);
    std::vector<std::string> opened;
    const Outcome got = decide(*site.url, c.address, &opened);
    EXPECT_EQ(got, c.outcome);
    if (c.outcome == handed_off) {
      EXPECT_EQ(opened, std::vector<std::string>{c.handed ? c.handed : c.address});
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
}

TEST(NavigationPolicy, DefaultSite) {
  check("https://www.kelbrano.com",
        {
            {"kelbrano://localhost/index.html", shown},
            {"kelbrano://anything/at/all", shown},
            {"http://kelbrano.localhost/index.html", shown},
            {"https://kelbrano.localhost:443/x", shown},
            {"http://kelbrano.localhost:80/", shown},
            {"HTTP://Kelbrano.LocalHost/", shown},
            {"https://www.kelbrano.com/desktop/launch", shown},
            {"https://kelbrano.com/", shown},
            {"https://www.kelbrano.com:8443/any/port", shown},
            {"https://user:pw@kelbrano.com/?q#f", shown},
            {"HTTPS://WWW.Kelbrano.COM/Upper", shown},
            {"https://www.kelbrano.com:443/", shown},
            {"about:blank", shown},
            {"about:srcdoc", shown},
            {"blob:https://www.kelbrano.com/1234-5678", shown},
            {"blob:https://kelbrano.com:8443/1234", shown},
            {"blob:kelbrano://localhost/1234", shown},
            {"blob:https://user@www.kelbrano.com/1234", shown},
            {"blob:null/abc", dropped},
            {"blob:https://evil.example/1234", dropped},
            {"blob:http://www.kelbrano.com/1234", dropped},
            {"blob:https://www.kelbrano.com@evil.example/1234", dropped},
            {"blob:blob:https://www.kelbrano.com/1234", dropped},
            {"blob:data:text/html,x", dropped},
            {"http://www.kelbrano.com/", handed_off},
            {"http://kelbrano.com/", handed_off},
            {"https://app.kelbrano.com/", handed_off},
            {"https://www.kelbrano.com./", handed_off},
            {"https://evilkelbrano.com/", handed_off},
            {"https://kelbrano.com.evil.example/", handed_off},
            {"https://www.kelbrano.com@evil.example/", handed_off},
            {"https://example.com/page", handed_off},
            {"HTTPS://B\xC3\xBC" "cher.Example:443/a b", handed_off, "https://xn--bcher-kva.example/a%20b"},
            {"http://93.184.216.34/", handed_off},
            {"http://[2001:db8::1]:8080/", handed_off, "http://[2001:db8::1]:8080/"},
            {"http://kelbrano.localhost.evil.example/", handed_off},
            // The asset host counts on its scheme's default port only: on any
            // other it is some other local server.
            {"http://kelbrano.localhost:8080/", handed_off},
            {"https://kelbrano.localhost:8443/x", handed_off},
            {"https://kelbrano.localhost:80/", handed_off},
            {"http://kelbrano.localhost:443/", handed_off},
            {"MAILTO:someone@example.com", handed_off, "mailto:someone@example.com"},
            {"tel:+1-555-0100", handed_off},
            {"file:///etc/passwd", dropped},
            {"data:text/html,<p>hi</p>", dropped},
            {"javascript:alert(1)", dropped},
            {"ftp://ftp.example.com/file", dropped},
            {"ws://www.kelbrano.com/socket", dropped},
            {"view-source:https://www.kelbrano.com/", dropped},
            {"https://exa mple.com/", unparsable},
            {"http://[::1/", unparsable},
            {"not a url", unparsable},
        });
}

// Another build: the site on a loopback address, another scheme and port,
// under a path. Its origin is admitted; the listed hosts still are over https.
TEST(NavigationPolicy, SiteWithAnotherSchemeHostAndPort) {
  check("http://127.0.0.1:8080/app/",
        {
            {"http://127.0.0.1:8080/desktop/launch", shown},
            {"http://127.0.0.1:8080/", shown},
            {"http://127.0.0.1:8080/app/page?q=1", shown},
            {"https://www.kelbrano.com/", shown},
            {"http://127.0.0.1:8081/", handed_off},
            {"https://127.0.0.1:8080/", handed_off},
            {"http://localhost:8080/", handed_off},
            {"http://127.0.0.1/", handed_off},
            {"http://0x7f.0.0.1:8080/hex", shown, nullptr},
            {"http://user:pw@127.0.0.1:8080/", shown},
            {"blob:http://127.0.0.1:8080/1234", shown},
            {"blob:http://127.0.0.1:8081/1234", dropped},
            {"http://www.kelbrano.com/", handed_off},
        });
}

TEST(NavigationPolicy, ASiteOnTheWwwHostOverHttpAdmitsThatOrigin) {
  check("http://www.kelbrano.com",
        {
            {"http://www.kelbrano.com/", shown},
            {"http://www.kelbrano.com:80/", shown},
            {"http://www.kelbrano.com:81/", handed_off},
            {"http://kelbrano.com/", handed_off},
        });
}

// A site address whose origin is opaque adds no origin of its own.
TEST(NavigationPolicy, ASiteWithAnOpaqueOriginAddsNothing) {
  check("file:///srv/kelbrano/index.html",
        {
            {"file:///srv/kelbrano/index.html", dropped},
            {"blob:file:///srv/kelbrano/1234", dropped},
            {"https://www.kelbrano.com/", shown},
            {"kelbrano://localhost/index.html", shown},
        });
}

TEST(NewWindowPolicy, HandsOffAndAlwaysRefuses) {
  std::vector<std::string> opened;
  kelbrano::NewWindowPolicy hook(recording(&opened));
  for (const char* address : {"https://www.kelbrano.com/page", "https://example.com/", "about:blank",
                              "mailto:a@b.c", "javascript:void(0)"})
    EXPECT_EQ(hook(*url::parse(address).url), shell::NewWindowAnswer::refuse) << address;
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://www.kelbrano.com/page", "https://example.com/", "mailto:a@b.c"}));
}

// Without an opener the hooks open nothing and answer as they would with one.
TEST(NavigationPolicy, WithoutAnOpenerNothingIsOpenedAndTheAnswersStand) {
  auto site = url::parse("https://www.kelbrano.com");
  const kelbrano::NavigationPolicy policy(kelbrano::navigation_allow_list(*site.url, hosts), {});
  const kelbrano::NewWindowPolicy new_window({});
  const std::pair<const char*, bool> cases[] = {
      {"https://www.kelbrano.com/page", true},
      {"kelbrano://localhost/index.html", true},
      {"https://example.com/", false},
      {"mailto:a@b.c", false},
      {"tel:+1-555-0100", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [address, shown] : cases) {
    const url::Url parsed = *url::parse(address).url;
    EXPECT_EQ(policy(parsed), shown) << address;
    EXPECT_EQ(new_window(parsed), shell::NewWindowAnswer::refuse) << address;
  }
}

TEST(NavigationRules, JsonHasOneAnchoredPatternPerOriginEndingTheOrigin) {
  auto site = url::parse("http://127.0.0.1:38417");
  const std::string json = shell::content_rules_json(kelbrano::navigation_allow_list(*site.url, hosts));
  EXPECT_EQ(json.find("{\"trigger\":{\"url-filter\":\".*\""), 1u) << "the first rule blocks every load";
  EXPECT_NE(json.find(R"("^http://([^/?#@]*@)?127\\.0\\.0\\.1:38417[/?#]")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("^https://([^/?#@]*@)?www\\.kelbrano\\.com(:[0-9]+)?[/?#]")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("^kelbrano:")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("^blob:kelbrano:")"), std::string::npos) << json;
  EXPECT_EQ(json.find(R"("^blob:")"), std::string::npos) << "no blob address is allowed by its scheme alone";
  EXPECT_NE(json.find(R"("^http://([^/?#@]*@)?kelbrano\\.localhost[/?#]")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("^https://([^/?#@]*@)?kelbrano\\.localhost[/?#]")"), std::string::npos) << json;
  EXPECT_EQ(json.find('|'), std::string::npos) << "the dialect has no alternation";
}

}  // namespace
