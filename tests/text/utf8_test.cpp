// The codec, direction by direction: UTF-8 repaired, UTF-8 to UTF-16 and
// back, and the decoder's steps over ill-formed input.

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace {

using namespace std::string_literals;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD; the byte
// that cut a sequence short is read afresh.
struct Utf8Case {
  const char* what;
  std::string in;
  std::string repaired;
  std::u16string utf16;
};

const Utf8Case utf8_cases[] = {
    {"empty", "", "", u""},
    {"ASCII", "abc", "abc", u"abc"},
    {"NUL is a character", "a\0b"s, "a\0b"s, u"a\0b"s},
    {"two bytes", "Zo\xC3\xAB", "Zo\xC3\xAB", u"Zo\u00EB"},
    {"three bytes", "\xE2\x82\xAC", "\xE2\x82\xAC", u"\u20AC"},
    {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"U+D7FF", "\xED\x9F\xBF", "\xED\x9F\xBF", u"\uD7FF"},
    {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF", u"\uFFFF"},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"lone continuation byte", "\x80", R, u"\uFFFD"},
    {"overlong lead bytes never start a sequence", "\xC0\xAF", R + R, u"\uFFFD\uFFFD"},
    {"overlong two-byte form", "\xC1\xBF", R + R, u"\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x80\x80", R + R + R, u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", R + R + R, u"\uFFFD\uFFFD\uFFFD"},
    {"overlong four-byte form", "\xF0\x80\x80\x80", R + R + R + R, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"no lead byte above F4", "\xF5\x80", R + R, u"\uFFFD\uFFFD"},
    {"FF", "a\xFF" "b", "a" + R + "b", u"a\uFFFDb"},
    {"truncated at the end: one U+FFFD", "\xE2\x82", R, u"\uFFFD"},
    {"four bytes truncated at the end", "\xF0\x9F\x98", R, u"\uFFFD"},
    {"cut short by ASCII", "\xE2\x82" "A", R + "A", u"\uFFFDA"},
    {"cut short by a new lead byte", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", u"\uFFFD\u20AC"},
    {"good, then bad", "\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + R, u"\U0001F600\uFFFD"},
};

TEST(Utf8, RepairsEachMaximalSubpartOnce) {
  for (const auto& c : utf8_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text::utf8_lossy(c.in), c.repaired);
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.repaired);
    // The repaired text is valid and stays as it is.
    EXPECT_TRUE(text::is_valid_utf8(c.repaired));
    EXPECT_EQ(text::utf8_lossy(c.repaired), c.repaired);
    std::string appended = "x";
    text::append_utf8_lossy(appended, c.in);
    EXPECT_EQ(appended, "x" + c.repaired);
  }
}

TEST(Utf8, ToUtf16AndBack) {
  for (const auto& c : utf8_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text::utf16_from_utf8(c.in), c.utf16);
    EXPECT_EQ(text::utf8_from_utf16(c.utf16), c.repaired);
  }
}

TEST(Utf8, StepsTakeTheMaximalSubpart) {
  const struct {
    std::string in;
    std::size_t length;
    bool valid;
    char32_t code_point;
  } cases[] = {
      {"A", 1, true, U'A'},
      {"\xC3\xAB", 2, true, 0xEB},
      {"\xE2\x82\xAC", 3, true, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, true, 0x1F600},
      {"\x80", 1, false, 0xFFFD},
      {"\xC0\xAF", 1, false, 0xFFFD},
      {"\xE0\x80", 1, false, 0xFFFD},
      {"\xE2\x82", 2, false, 0xFFFD},
      {"\xE2\x82" "A", 2, false, 0xFFFD},
      {"\xF0\x9F\x98", 3, false, 0xFFFD},
      {"\xF4\x90", 1, false, 0xFFFD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const text::Utf8Step step = text::utf8_step(c.in, 0);
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(step.valid, c.valid);
    EXPECT_EQ(step.code_point, c.code_point);
  }
}

TEST(Utf16, RepairsUnpairedSurrogates) {
  const struct {
    const char* what;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"lone high surrogate", u"a\xD800" u"b", "a" + R + "b"},
      {"lone low surrogate", u"\xDC00", R},
      {"high surrogate at the end", u"x\xD83D", "x" + R},
      {"reversed pair", u"\xDE00\xD83D", R + R},
      {"high, then a pair", u"\xD83D\xD83D\xDE00", R + "\xF0\x9F\x98\x80"},
      {"the edges of each length", u"\x7F\x80\x7FF\x800\xFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text::utf8_from_utf16(c.in), c.out);
  }
}

TEST(Utf8, AppendsEachCodePoint) {
  const std::pair<char32_t, std::string> cases[] = {
      {0x00, "\0"s},          {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},    {0x800, "\xE0\xA0\x80"}, {0xFFFD, R},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out;
    text::append_utf8(out, cp);
    EXPECT_EQ(out, bytes) << std::hex << uint32_t(cp);
  }
}

#ifdef _WIN32
TEST(Wide, IsUtf16BothWays) {
  for (const auto& c : utf8_cases) {
    SCOPED_TRACE(c.what);
    const std::wstring wide = text::wide_from_utf8(c.in);
    EXPECT_EQ(std::u16string(wide.begin(), wide.end()), c.utf16);
    EXPECT_EQ(text::utf8_from_wide(wide), c.repaired);
  }
  EXPECT_EQ(text::utf8_from_wide(L"a\xD800" L"b"), "a" + R + "b");
}
#endif

}  // namespace
