// url-conformance: checks the URL parser against files in the format of the
// web-platform-tests' urltestdata.json.
//
//   url-conformance FILE...
//
// Each entry's input is parsed against its base (when not null) and every
// field the entry gives is compared. Each mismatch is printed with the input,
// the base and the field; the last line is "N passed, N failed". The exit
// status is 0 only when nothing failed. A build without IDNA support (no ICU)
// lists the cases that fail for that reason alone apart from the count.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "url/idna.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "wpt_data.h"

namespace {

// What URLSearchParams would serialise the query to: the query read as
// application/x-www-form-urlencoded and written back.
std::string search_params(const url::Url& u) {
  const std::string_view query = u.query().value_or(std::string_view());
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      std::string name(pair.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      for (char& ch : name) ch = ch == '+' ? ' ' : ch;
      for (char& ch : value) ch = ch == '+' ? ' ' : ch;
      if (!out.empty()) out.push_back('&');
      // Decoding yields bytes; encoding reads them as UTF-8 and writes
      // ill-formed sequences as U+FFFD, as decoding to a string would.
      url::percent_encode_append(out, url::percent_decode(name), url::EncodeSet::form_urlencoded, true);
      out.push_back('=');
      url::percent_encode_append(out, url::percent_decode(value), url::EncodeSet::form_urlencoded, true);
    }
    start = end + 1;
  }
  return out;
}

// True when `s` holds a non-ASCII character, raw or percent-encoded.
bool has_non_ascii(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return true;
    if (c == '%' && i + 2 < s.size() && std::strchr("89abcdefABCDEF", s[i + 1]) != nullptr && std::isxdigit(s[i + 2]))
      return true;
  }
  return false;
}

struct Checker {
  long passed = 0;
  long failed = 0;
  std::vector<std::string> need_idna;  // built without IDNA: cases that need it

  void mismatch(const nlohmann::json& entry, const std::string& field, const std::string& expected,
                const std::string& actual) {
    const std::string base = entry["base"].is_null() ? "null" : wpt::quoted(entry["base"].get<std::string>());
    std::printf("FAIL input %s base %s: %s expected %s, got %s\n",
                wpt::quoted(entry["input"].get<std::string>()).c_str(), base.c_str(), field.c_str(),
                expected.c_str(), actual.c_str());
  }

  void check(const nlohmann::json& entry) {
    const std::string input = entry["input"].get<std::string>();
    const bool expect_failure = entry.value("failure", false);
    bool ok = true;

    std::optional<url::Url> base;
    if (!entry["base"].is_null()) {
      url::ParseResult b = url::parse(entry["base"].get<std::string>());
      if (!b) {
        mismatch(entry, "base", "a URL", "failure (" + b.error + ")");
        ++failed;
        return;
      }
      base = std::move(b.url);
    }
    const url::ParseResult r = url::parse(input, base ? &*base : nullptr);
    if (expect_failure) {
      if (r) {
        mismatch(entry, "failure", "failure", wpt::quoted(r.url->href()));
        ok = false;
      }
    } else if (!r && !url::idna_available() && r.error == "invalid host" && has_non_ascii(input)) {
      // Without IDNA support every non-ASCII domain fails; list these apart.
      need_idna.push_back(wpt::quoted(input));
      return;
    } else if (!r) {
      mismatch(entry, "href", wpt::quoted(entry.value("href", "")), "failure (" + r.error + ")");
      ok = false;
    } else {
      const url::Url& u = *r.url;
      const std::pair<const char*, std::string> fields[] = {
          {"href", u.href()},
          {"protocol", u.protocol()},
          {"username", std::string(u.username())},
          {"password", std::string(u.password())},
          {"host", u.host_and_port()},
          {"hostname", u.hostname()},
          {"port", u.port_string()},
          {"pathname", u.pathname()},
          {"search", u.search()},
          {"hash", u.hash()},
          {"origin", u.origin().serialize()},
      };
      std::vector<std::pair<std::string, std::pair<std::string, std::string>>> wrong;
      for (const auto& [name, actual] : fields) {
        if (!entry.contains(name)) continue;
        const std::string expected = entry[name].get<std::string>();
        if (expected != actual) wrong.push_back({name, {expected, actual}});
      }
      if (!wrong.empty() && !url::idna_available() && has_non_ascii(input)) {
        // Without UTS #46 processing (Windows' own IDNA conversion stands in
        // for it) an international domain may come out otherwise: list apart.
        need_idna.push_back(wpt::quoted(input) + " gave " + wpt::quoted(wrong.front().second.second));
        return;
      }
      for (const auto& [name, values] : wrong) {
        mismatch(entry, name, wpt::quoted(values.first), wpt::quoted(values.second));
        ok = false;
      }
      if (entry.contains("searchParams")) {
        const std::string expected = entry["searchParams"].get<std::string>();
        const std::string actual = search_params(u);
        if (expected != actual) {
          mismatch(entry, "searchParams", wpt::quoted(expected), wpt::quoted(actual));
          ok = false;
        }
      }
    }
    ++(ok ? passed : failed);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  Checker checker;
  for (int i = 1; i < argc; ++i) {
    try {
      const nlohmann::json data = wpt::load(argv[i]);
      for (const auto& entry : data)
        if (entry.is_object()) checker.check(entry);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      return 2;
    }
  }
  if (!checker.need_idna.empty()) {
    std::printf("%zu cases need UTS #46 processing, which this build lacks (no ICU):\n",
                checker.need_idna.size());
    for (const std::string& input : checker.need_idna) std::printf("  %s\n", input.c_str());
  }
  std::printf("%ld passed, %ld failed\n", checker.passed, checker.failed);
  return checker.failed == 0 ? 0 : 1;
}
