// The parts of the URL API that the web-platform-tests data does not reach:
// origins and their equality, host kinds, ports, failure descriptions, input
// that is not UTF-8, re-parsing, and use from several threads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "url/idna.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "wpt_data.h"

namespace {

url::Url must_parse(std::string_view input, const url::Url* base = nullptr) {
  url::ParseResult r = url::parse(input, base);
  EXPECT_TRUE(r) << input << ": " << r.error;
  if (!r) throw std::runtime_error("parse failed");
  return *std::move(r.url);
}

TEST(Url, PartsOfTheSiteAddress) {
  const url::Url site = must_parse("HTTPS://WWW.Kelbrano.COM:443");
  EXPECT_EQ(site.href(), "https://www.kelbrano.com/");
  EXPECT_EQ(site.scheme(), "https");
  EXPECT_EQ(site.host(), "www.kelbrano.com");
  EXPECT_EQ(site.host_kind(), url::HostKind::domain);
  EXPECT_EQ(site.port(), std::nullopt);
  EXPECT_EQ(site.default_port(), 443);
  EXPECT_EQ(site.path(), "/");
  EXPECT_EQ(site.query(), std::nullopt);
  EXPECT_EQ(site.fragment(), std::nullopt);

  const url::Url launch = must_parse("/desktop/launch", &site);
  EXPECT_EQ(launch.href(), "https://www.kelbrano.com/desktop/launch");
  EXPECT_EQ(launch.origin(), site.origin());
  const url::Url probe = must_parse("/icon.svg?launch=1718000000000", &site);
  EXPECT_EQ(probe.path(), "/icon.svg");
  EXPECT_EQ(probe.query(), "launch=1718000000000");
}

TEST(Url, EmptyQueryAndFragmentAreNotAbsent) {
  const url::Url u = must_parse("https://h/p?#");
  EXPECT_EQ(u.query(), "");
  EXPECT_EQ(u.fragment(), "");
  EXPECT_EQ(u.search(), "");
  EXPECT_EQ(u.hash(), "");
  EXPECT_EQ(u.href(), "https://h/p?#");
}

TEST(Url, HostKinds) {
  struct Case {
    const char* input;
    url::HostKind kind;
    std::optional<std::string_view> host;
  };
  const Case cases[] = {
      {"https://Example.COM/", url::HostKind::domain, "example.com"},
      {"https://b\xC3\xBC" "cher.de/", url::HostKind::domain, "xn--bcher-kva.de"},
      {"http://0x7f.1/", url::HostKind::ipv4, "127.0.0.1"},
      {"http://[0:0::1]/", url::HostKind::ipv6, "[::1]"},
      {"git://GitHub.com/x", url::HostKind::opaque, "GitHub.com"},
      {"file:///etc/hosts", url::HostKind::empty, ""},
      {"file://localhost/etc", url::HostKind::empty, ""},
      {"sc:///x", url::HostKind::empty, ""},
      {"mailto:someone@example.com", url::HostKind::none, std::nullopt},
      {"tel:+1-555-0100", url::HostKind::none, std::nullopt},
  };
  for (const Case& c : cases) {
#ifndef _WIN32
    // Windows converts international domains itself; elsewhere they need ICU.
    if (!url::idna_available() && std::string_view(c.input).find('\xC3') != std::string_view::npos) {
      EXPECT_EQ(url::parse(c.input).error, "invalid host") << "without IDNA: " << c.input;
      continue;
    }
#endif
    const url::Url u = must_parse(c.input);
    EXPECT_EQ(u.host_kind(), c.kind) << c.input;
    EXPECT_EQ(u.host(), c.host) << c.input;
  }
  EXPECT_TRUE(must_parse("mailto:x@y").has_opaque_path());
  EXPECT_FALSE(must_parse("sc:/x").has_opaque_path());
}

TEST(Url, Ports) {
  struct Case {
    const char* input;
    std::optional<uint16_t> port;
    std::optional<uint16_t> default_port;
  };
  const Case cases[] = {
      {"http://h:80/", std::nullopt, 80},   {"http://h:8080/", 8080, 80},  {"https://h:443/", std::nullopt, 443},
      {"https://h:80/", 80, 443},           {"ws://h:80/", std::nullopt, 80}, {"wss://h/", std::nullopt, 443},
      {"ftp://h:21/", std::nullopt, 21},    {"sc://h:80/", 80, std::nullopt}, {"file:///x", std::nullopt, std::nullopt},
      {"http://h:00080/", std::nullopt, 80}, {"http://h:0/", 0, 80},      {"http://h:65535/", 65535, 80},
  };
  for (const Case& c : cases) {
    const url::Url u = must_parse(c.input);
    EXPECT_EQ(u.port(), c.port) << c.input;
    EXPECT_EQ(u.default_port(), c.default_port) << c.input;
  }
}

TEST(Url, FailuresSayWhatFailed) {
  const std::pair<const char*, const char*> cases[] = {
      {"www.kelbrano.com", "missing scheme"},
      {"", "missing scheme"},
      {"https://", "missing host"},
      {"https://user@/", "missing host"},
      {"http://:80/", "missing host"},
      {"https://ex ample.com/", "invalid host"},
      {"https://exa%23mple.org/", "invalid host"},
      {"sc://a<b/", "invalid host"},
      {"http://a:b/", "invalid port"},
      {"http://a:65536/", "port out of range"},
      {"http://a:99999999999999999999/", "port out of range"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://a.b.c.09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3]/", "invalid IPv6 address"},
  };
  for (const auto& [input, error] : cases) {
    const url::ParseResult r = url::parse(input);
    EXPECT_FALSE(r) << input;
    EXPECT_EQ(r.error, error) << input;
  }
  // "1.2.3.4.5.6" ends in a number, so it is taken for an IPv4 address.
  EXPECT_EQ(url::parse("http://1.2.3.4.5.6/").error, "invalid IPv4 address");
}

TEST(Url, EveryFailureInTheDataHasADescription) {
  const std::set<std::string> known = {"missing scheme",       "missing host",        "invalid host",
                                       "invalid port",         "port out of range",   "invalid IPv4 address",
                                       "invalid IPv6 address"};
  const nlohmann::json data = wpt::load(wpt::testdata_dir() + "/urltestdata.json");
  int failures = 0;
  for (const auto& entry : data) {
    if (!entry.is_object() || !entry.value("failure", false)) continue;
    std::optional<url::Url> base;
    if (!entry["base"].is_null()) base = must_parse(entry["base"].get<std::string>());
    const url::ParseResult r = url::parse(entry["input"].get<std::string>(), base ? &*base : nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(known.count(r.error)) << wpt::quoted(entry["input"].get<std::string>()) << ": " << r.error;
    ++failures;
  }
  EXPECT_GT(failures, 200);
}

// A serialisation parses back to itself.
TEST(Url, HrefReparsesToItself) {
  const nlohmann::json data = wpt::load(wpt::testdata_dir() + "/urltestdata.json");
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object() || entry.value("failure", false)) continue;
    std::optional<url::Url> base;
    if (!entry["base"].is_null()) base = must_parse(entry["base"].get<std::string>());
    const url::ParseResult first = url::parse(entry["input"].get<std::string>(), base ? &*base : nullptr);
    if (!first && !url::idna_available()) continue;  // an international domain (see url-conformance)
    ASSERT_TRUE(first);
    const url::ParseResult again = url::parse(first.url->href());
    ASSERT_TRUE(again) << first.url->href() << ": " << again.error;
    EXPECT_EQ(again.url->href(), first.url->href());
    EXPECT_EQ(again.url->host_kind(), first.url->host_kind()) << first.url->href();
    ++checked;
  }
  EXPECT_GT(checked, 600);
}

TEST(Url, IllFormedUtf8CountsAsReplacementCharacters) {
  // A stray continuation byte, a truncated sequence and an encoded surrogate.
  const url::Url u = must_parse("https://h/a\x80" "b?\xE2\x82#\xED\xA0\x80");
  EXPECT_EQ(u.path(), "/a%EF%BF%BDb");
  EXPECT_EQ(u.query(), "%EF%BF%BD");
  EXPECT_EQ(u.fragment(), "%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // U+FFFD is no part of a domain.
  EXPECT_EQ(url::parse("https://a\xFF" "b/").error, "invalid host");
  EXPECT_EQ(url::parse("https://a%FFb/").error, "invalid host");
  // In an opaque host it is percent-encoded like any other non-ASCII character.
  EXPECT_EQ(must_parse("sc://a\xFF" "b/").host(), "a%EF%BF%BDb");
}

TEST(Url, ControlCharactersAndSpacesAroundTheInputAreDropped) {
  EXPECT_EQ(must_parse(std::string("\x00\x1F https://h/a\tb\nc\r  \x01", 21)).href(), "https://h/abc");
}

TEST(Origin, TupleOriginsAndTheirSerialisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.kelbrano.com/desktop/launch?x#y", "https://www.kelbrano.com"},
      {"https://user:pw@www.kelbrano.com:443/", "https://www.kelbrano.com"},
      {"https://www.kelbrano.com:8443/", "https://www.kelbrano.com:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"ws://h/", "ws://h"},
      {"wss://h:80/", "wss://h:80"},
      {"ftp://h/", "ftp://h"},
      {"blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", "https://whatwg.org"},
      {"blob:http://h:81/x", "http://h:81"},
      {"blob:file:///x", "null"},
      {"blob:ftp://h/x", "null"},
      {"blob:blob:https://h/x", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/hosts", "null"},
      {"mailto:someone@example.com", "null"},
      {"about:blank", "null"},
      {"data:text/plain,hi", "null"},
      {"sc://h/", "null"},
  };
  for (const auto& [input, serialized] : cases) EXPECT_EQ(must_parse(input).origin().serialize(), serialized) << input;

  const url::Origin o = must_parse("https://h:8443/").origin();
  EXPECT_FALSE(o.opaque);
  EXPECT_EQ(o.scheme, "https");
  EXPECT_EQ(o.host, "h");
  EXPECT_EQ(o.host_kind, url::HostKind::domain);
  EXPECT_EQ(o.port, 8443);
  EXPECT_EQ(must_parse("https://h/").origin().port, 443);  // the default filled in
}

TEST(Origin, Equality) {
  auto origin = [](const char* s) { return must_parse(s).origin(); };
  EXPECT_EQ(origin("https://www.kelbrano.com/"), origin("HTTPS://WWW.KELBRANO.COM:443/x?y#z"));
  EXPECT_EQ(origin("https://www.kelbrano.com/"), origin("blob:https://www.kelbrano.com/uuid"));
  EXPECT_EQ(origin("http://127.0.0.1/"), origin("http://0x7f000001:80/"));
  EXPECT_EQ(origin("http://[::1]/"), origin("http://[0:0:0:0:0:0:0:1]/"));

  EXPECT_NE(origin("https://www.kelbrano.com/"), origin("http://www.kelbrano.com/"));
  EXPECT_NE(origin("https://www.kelbrano.com/"), origin("https://kelbrano.com/"));
  EXPECT_NE(origin("https://www.kelbrano.com/"), origin("https://www.kelbrano.com./"));
  EXPECT_NE(origin("https://www.kelbrano.com/"), origin("https://www.kelbrano.com:444/"));
  EXPECT_NE(origin("ws://h/"), origin("http://h/"));  // same default port, other scheme

  // An opaque origin equals nothing, not even itself.
  const url::Origin opaque = origin("mailto:x@y");
  EXPECT_NE(opaque, opaque);
  EXPECT_NE(origin("data:,x"), origin("data:,x"));
  EXPECT_NE(origin("file:///x"), origin("file:///x"));

  // Hosts compare by kind as well as by text.
  url::Origin a = origin("http://h/");
  url::Origin b = a;
  b.host_kind = url::HostKind::opaque;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a);
}

TEST(PercentEncoding, Utf8ColumnOfTheData) {
  const nlohmann::json data = wpt::load(wpt::testdata_dir() + "/percent-encoding.json");
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    const std::string expected = entry["output"]["utf-8"].get<std::string>();
    // As the data's harness does: the input in the query of a special URL.
    const url::Url u = must_parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    EXPECT_EQ(u.query(), expected) << wpt::quoted(input);
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

TEST(PercentEncoding, SetsAndDecoding) {
  // The component set gives what JavaScript's encodeURIComponent() gives.
  EXPECT_EQ(url::percent_encode("a b&c=d/\xE2\x80\xBD!'()*-._~", url::EncodeSet::component),
            "a%20b%26c%3Dd%2F%E2%80%BD!'()*-._~");
  EXPECT_EQ(url::percent_encode("a b+'~", url::EncodeSet::form_urlencoded, true), "a+b%2B%27%7E");
  EXPECT_EQ(url::percent_encode("Say what\xE2\x80\xBD", url::EncodeSet::userinfo), "Say%20what%E2%80%BD");
  EXPECT_EQ(url::percent_encode("'\"`", url::EncodeSet::special_query), "%27%22`");
  EXPECT_EQ(url::percent_encode("'\"`", url::EncodeSet::query), "'%22`");
  EXPECT_EQ(url::percent_encode("'\"`{", url::EncodeSet::path), "'%22%60%7B");
  EXPECT_EQ(url::percent_encode("\x7F~", url::EncodeSet::c0_control), "%7F~");
  EXPECT_EQ(url::percent_decode("%25%s%1G%41%e2%80%bd%"), std::string("%%s%1GA\xE2\x80\xBD%"));
}

#if KELBRANO_URL_TESTS_WITH_ICU
// Built with ICU, the parser opens it at the first international domain
// (this program does not link it), and the domain parses.
TEST(Url, InternationalDomainsInABuildWithIcu) {
  ASSERT_TRUE(url::idna_available()) << "ICU could not be loaded (see the error output)";
  const url::ParseResult r = url::parse("https://B\xC3\xBC" "cher.example/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.url->href(), "https://xn--bcher-kva.example/");
}
#endif

// Parsing keeps per-thread scratch space; threads must not see each other's.
TEST(Url, ParsesFromSeveralThreadsAtOnce) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"https://www.kelbrano.com/a/./b/../c?q#f", "https://www.kelbrano.com/a/c?q#f"},
      {"file:///C|/x/../y", "file:///C:/y"},
      {"sc://h/p q", "sc://h/p%20q"},
  };
  if (url::idna_available()) cases.push_back({"http://b\xC3\xBC" "cher.de:8080/%7e", "http://xn--bcher-kva.de:8080/%7e"});
  std::vector<std::thread> threads;
  std::vector<int> wrong(cases.size(), 0);
  for (std::size_t t = 0; t < cases.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        const url::ParseResult r = url::parse(cases[t].first);
        if (!r || r.url->href() != cases[t].second) ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (std::size_t t = 0; t < cases.size(); ++t) EXPECT_EQ(wrong[t], 0) << cases[t].first;
}

}  // namespace
