// Domain names through the URL parser: the web-platform-tests' toascii.json
// and IdnaTestV2.json, run as their browser harness runs them, by parsing
// "https://" + input + "/x".
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <string>
#include <vector>

#include "url/idna.h"
#include "url/url.h"
#include "wpt_data.h"

namespace {

struct Outcome {
  bool ok;
  std::string detail;  // what went wrong, for the failure message
};

// Parses "https://<input>/x" and compares the host with `expected` (null:
// the parse must fail).
Outcome check_host(const std::string& input, const nlohmann::json& expected) {
  const url::ParseResult r = url::parse("https://" + input + "/x");
  if (expected.is_null()) {
    if (r) return {false, "expected failure, got " + wpt::quoted(r.url->href())};
    return {true, {}};
  }
  const std::string want = expected.get<std::string>();
  if (!r) return {false, "expected " + wpt::quoted(want) + ", got failure (" + r.error + ")"};
  const url::Url& u = *r.url;
  if (u.host_and_port() != want || u.hostname() != want || u.pathname() != "/x" ||
      u.href() != "https://" + want + "/x")
    return {false, "expected " + wpt::quoted(want) + ", got " + wpt::quoted(u.href())};
  return {true, {}};
}

// The Unicode version that assigned a code point ICU does not know, for the
// blocks added after Unicode 15.0 that the data uses; "after <ICU's version>"
// for others.
std::string newer_version(UChar32 c) {
  struct Range {
    UChar32 first, last;
    const char* version;
  };
  static constexpr Range kRanges[] = {
      {0x2EBF0, 0x2EE5D, "15.1"},  // CJK Unified Ideographs Extension I
      {0x31EF, 0x31EF, "15.1"},    // CJK stroke HXG
      {0x2FFC, 0x2FFF, "15.1"},    // ideographic description characters
      {0x323B0, 0x3347F, "17.0"},  // CJK Unified Ideographs Extension J
  };
  for (const Range& r : kRanges)
    if (c >= r.first && c <= r.last) return r.version;
  UVersionInfo v;
  u_getUnicodeVersion(v);
  return "after " + std::to_string(v[0]) + "." + std::to_string(v[1]);
}

// The code points of `s` that ICU's Unicode version leaves unassigned.
std::vector<UChar32> unassigned_code_points(const std::string& s) {
  std::vector<UChar32> out;
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    const bool noncharacter = (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF);
    if (c >= 0 && !noncharacter && u_charType(c) == U_UNASSIGNED) out.push_back(c);
  }
  return out;
}

TEST(Idna, ToAsciiData) {
  const nlohmann::json data = wpt::load(wpt::testdata_dir() + "/toascii.json");
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    const Outcome o = check_host(input, entry["output"]);
    EXPECT_TRUE(o.ok) << "input " << wpt::quoted(input) << ": " << o.detail;
    ++checked;
  }
  EXPECT_GT(checked, 80);
}

// Every case must pass, except those that use code points assigned after
// the Unicode version of the ICU in use: their mapping is not in its data.
// Those are listed with the version that assigned them.
TEST(Idna, IdnaTestV2Data) {
  const nlohmann::json data = wpt::load(wpt::testdata_dir() + "/IdnaTestV2.json");
  int checked = 0, passed = 0;
  std::vector<std::string> newer;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    ++checked;
    Outcome o;
    if (input.empty()) {
      // A URL cannot carry an empty host; check the ToASCII step itself.
      std::string out;
      const bool ok = url::unicode_to_ascii(input, false, out);
      o = {ok && !entry["output"].is_null() && out == entry["output"].get<std::string>(), "empty input"};
    } else {
      o = check_host(input, entry["output"]);
    }
    if (o.ok) {
      ++passed;
      continue;
    }
    const std::vector<UChar32> unknown = unassigned_code_points(input);
    if (unknown.empty()) {
      ADD_FAILURE() << "input " << wpt::quoted(input) << " (" << entry.value("comment", "") << "): " << o.detail;
      continue;
    }
    std::string line = wpt::quoted(input) + ":";
    for (UChar32 c : unknown) {
      char cp[16];
      std::snprintf(cp, sizeof cp, " U+%04X", static_cast<unsigned>(c));
      line += cp + (" (Unicode " + newer_version(c) + ")");
    }
    newer.push_back(line);
  }
  UVersionInfo v;
  u_getUnicodeVersion(v);
  std::printf("IdnaTestV2: %d cases, %d passed, %zu use code points newer than Unicode %d.%d:\n", checked, passed,
              newer.size(), v[0], v[1]);
  for (const std::string& line : newer) std::printf("  %s\n", line.c_str());
  EXPECT_EQ(passed + static_cast<int>(newer.size()), checked);
}

}  // namespace
