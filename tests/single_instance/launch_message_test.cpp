// The launch message: building the payload and reading it in both formats.

#include <gtest/gtest.h>

#include <optional>

#include "single_instance/launch_message.h"
#include "single_instance/session_key.h"
#include "text/utf8.h"

namespace si = kelbrano::single_instance;
using namespace std::string_literals;

namespace {

// Reads a message that must be accepted. A refusal is recorded as a failure and an empty message
// returned, so the caller's comparison still runs instead of dereferencing an empty optional.
si::LaunchMessage read(uint64_t tag, const std::string& bytes) {
  auto m = si::read_launch_message(tag, bytes.data(), bytes.size());
  EXPECT_TRUE(m.has_value());
  return m.value_or(si::LaunchMessage{});
}

// The payload is a std::string because it may hold NULs; the cases that contain them use the s
// suffix, since building from a plain literal would stop at the first one.
struct ReadCase {
  const char* name;
  uint64_t tag;
  std::string payload;
  si::LaunchMessage expected;
};

// In the current format each NUL starts another argument, so "d\0\0" is the directory d and two
// empty arguments, while an empty payload has no arguments at all. Literals such as "\xFF" "d" are
// split because d is a hex digit and would otherwise join the escape.
TEST(LaunchMessage, ReadsBothFormats) {
  const ReadCase cases[] = {
      {"empty payload", si::launch_tag, "", {"", {}}},
      {"empty legacy payload", si::legacy_launch_tag, "", {"", {}}},
      {"directory only", si::launch_tag, "C:\\work", {"C:\\work", {}}},
      {"directory and two arguments", si::launch_tag, "C:\\work\0app.exe\0--x"s,
       {"C:\\work", {"app.exe", "--x"}}},
      {"legacy directory and two arguments", si::legacy_launch_tag, "C:\\work|app.exe|--x",
       {"C:\\work", {"app.exe", "--x"}}},
      {"legacy stops at the first NUL", si::legacy_launch_tag, "d|a\0|ignored"s, {"d", {"a"}}},
      {"no directory: payload starts with NUL", si::launch_tag, "\0app"s, {"", {"app"}}},
      {"empty pieces are kept", si::launch_tag, "d\0\0"s, {"d", {"", ""}}},
      {"\"|\" is text in the current format", si::launch_tag, "a|b\0c|d"s, {"a|b", {"c|d"}}},
      {"UTF-8 arrives unchanged", si::launch_tag, "C:\\Müller\0\xF0\x9F\x98\x80"s,
       {"C:\\Müller", {"\xF0\x9F\x98\x80"}}},
      {"invalid UTF-8 becomes U+FFFD", si::launch_tag, "\xFF" "d\0a\xC3"s,
       {"\xEF\xBF\xBD" "d", {"a\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.tag, c.payload), c.expected);
  }
}

// The tag has to be compared in all its 64 bits: 0x100000607 is 2^32 + 1543, and a reader that
// looked at the low 32 bits alone would take it for 1543.
TEST(LaunchMessage, IgnoresOtherTagsAndReadsNullDataAsEmpty) {
  const std::string bytes = "d\0a"s;
  for (uint64_t tag : {uint64_t(0), uint64_t(1541), uint64_t(1544), uint64_t(0x100000607)})
    EXPECT_FALSE(si::read_launch_message(tag, bytes.data(), bytes.size())) << tag;
  // With a null pointer the stated length of 12 must be ignored, or the reader would read through
  // null.
  EXPECT_EQ(si::read_launch_message(si::launch_tag, nullptr, 12), (si::LaunchMessage{"", {}}));
  EXPECT_EQ(si::read_launch_message(si::legacy_launch_tag, nullptr, 12), (si::LaunchMessage{"", {}}));
}

// Pieces are joined by single NULs with none at the end, so the empty third argument shows up as
// two NULs in a row. Spaces and "|" need no escaping in this format.
TEST(LaunchMessage, BuildsWhatTheReaderReadsBack) {
  const std::vector<std::string> args = {"/usr/bin/kelbrano", "--flag", "", "a b|c"};
  const std::string payload = si::build_launch_payload(std::string_view("/home/u"), args);
  EXPECT_EQ(payload, "/home/u\0/usr/bin/kelbrano\0--flag\0\0a b|c"s);
  EXPECT_EQ(read(si::launch_tag, payload), (si::LaunchMessage{"/home/u", args}));
  // No directory: the payload begins with the first NUL.
  EXPECT_EQ(si::build_launch_payload(std::string_view(), {"app"}), "\0app"s);
  EXPECT_EQ(si::build_launch_payload(std::string_view(), {}), "");
  EXPECT_EQ(si::build_launch_payload(text::utf8_from_utf16(u"C:\\Users\\Zoë"),
                                     {text::utf8_from_utf16(u"app.exe"), text::utf8_from_utf16(u"\U0001F600")}),
            "C:\\Users\\Zo\xC3\xAB\0app.exe\0\xF0\x9F\x98\x80"s);
}

// After a high surrogate the next unit is examined afresh: in D83D D83D DE00 the first becomes
// U+FFFD and the second still pairs with DE00 to give U+1F600. The last case holds the
// noncharacter U+FFFF, which is kept, and 7FF and 800, where the encoding grows from two bytes to
// three.
TEST(LaunchMessage, RepairsUnpairedSurrogates) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},             // lone high surrogate
      {u"\xDC00", "\xEF\xBF\xBD"},                         // lone low surrogate
      {u"x\xD83D", "x\xEF\xBF\xBD"},                       // high surrogate at the end
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // reversed pair
      {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // high, then a pair
      {u"\xFFFF\x7FF\x800", "\xEF\xBF\xBF\xDF\xBF\xE0\xA0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_from_utf16(c.in), c.out);
    const std::string converted = text::utf8_from_utf16(c.in);
    EXPECT_EQ(si::build_launch_payload(converted, {converted}), c.out + '\0' + c.out);
  }
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD; the
// byte that cut a sequence short is read afresh.
TEST(LaunchMessage, ReplacesInvalidUtf8PerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  // How many replacements appear depends on how far a sequence was valid. E2 82 is a proper
  // beginning of a three-byte form, so it gives one. After E0 the next byte must be at least A0,
  // so in E0 80 80 the lead byte fails alone and both continuation bytes fail on their own, giving
  // three.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x80", R},                                     // lone continuation byte
      {"\xC0\xAF", R + R},                             // overlong lead bytes never start a sequence
      {"\xC1\xBF", R + R},
      {"\xE0\x80\x80", R + R + R},                     // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},                     // encoded surrogate
      {"\xF0\x80\x80\x80", R + R + R + R},             // overlong four-byte form
      {"\xF4\x90\x80\x80", R + R + R + R},             // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xE2\x82", R},                                 // truncated at the end: one U+FFFD
      {"\xF0\x9F\x98", R},
      {"\xE2\x82" "A", R + "A"},                       // cut short by ASCII
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},    // cut short by a new lead byte
      {"\xF0\x9F\x98\x80\xFF", "\xF0\x9F\x98\x80" + R},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},         // U+10FFFF itself is fine
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                 // U+D7FF
      {"a\0b"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_lossy(c.in), c.out);
    // The launch reader splits at NUL, so an input containing one would not arrive whole in cwd;
    // the others must be repaired there exactly as utf8_lossy does it.
    if (c.in.find('\0') == std::string::npos) {
      EXPECT_EQ(read(si::launch_tag, c.in).cwd, c.out);
    }
  }
  EXPECT_EQ(text::utf16_from_utf8("a\xFF\xF0\x9F\x98\x80"), u"a\xFFFD\U0001F600");
}

}  // namespace

namespace {

// Sends an activation through the builder and back through the reader. Values are judged one by
// one: "bad id" is lost for its space while "tok" beside it survives, and the directory and
// arguments arrive intact either way. The length limit is probed with 1025 characters, one too
// many.
TEST(ActivationMessage, CarriesTheActivationBeforeTheLaunchPayload) {
  const std::string launch = si::build_launch_payload(std::string_view("/home/u"), {"app", "x"});
  const struct {
    const char* name;
    shell::Activation sent;
    shell::Activation received;
  } cases[] = {
      {"startup id", {"host-1-app_TIME42", ""}, {"host-1-app_TIME42", ""}},
      {"activation token", {"", "tok:en/1"}, {"", "tok:en/1"}},
      {"both", {"id", "tok"}, {"id", "tok"}},
      {"none", {}, {}},
      {"a value with a space is dropped", {"bad id", "tok"}, {"", "tok"}},
      {"a control character is dropped", {"id\x01", ""}, {}},
      {"non-ASCII is dropped", {"", "t\xC3\xA9"}, {}},
      {"over 1024 characters is dropped", {std::string(1025, 'a'), ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = si::build_activation_payload(c.sent, launch);
    auto m = si::read_activation_launch_message(payload.data(), payload.size());
    // An ASSERT, because the next line dereferences m.
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, (si::LaunchMessage{"/home/u", {"app", "x"}, c.received}));
  }
}

// Entries end with a NUL and an empty entry closes the list; what follows is an ordinary launch
// payload. In the first case LATER=1 is passed over, a becomes the startup id, the double NUL ends
// the list, and d and p are the directory and its argument. A payload that never closes the list,
// the empty one included, is refused as a whole, whereas a bad entry costs only itself.
TEST(ActivationMessage, ReadsWhatOthersMaySend) {
  const struct {
    const char* name;
    std::string payload;
    std::optional<si::LaunchMessage> expected;
  } cases[] = {
      {"unknown entries are skipped", "LATER=1\0DESKTOP_STARTUP_ID=a\0\0d\0p"s,
       si::LaunchMessage{"d", {"p"}, {"a", ""}}},
      {"an entry without \"=\" is skipped", "junk\0\0d"s, si::LaunchMessage{"d", {}, {}}},
      {"a malformed value is dropped", "XDG_ACTIVATION_TOKEN=a b\0\0d"s, si::LaunchMessage{"d", {}, {}}},
      {"no entries", "\0d\0a"s, si::LaunchMessage{"d", {"a"}, {}}},
      {"a list that never ends", "DESKTOP_STARTUP_ID=a"s, std::nullopt},
      {"empty", ""s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(si::read_activation_launch_message(c.payload.data(), c.payload.size()), c.expected);
  }
  EXPECT_FALSE(si::read_launch_message(si::activation_launch_tag, "\0d", 2)) << "the Windows reader keeps to its tags";
}

// The first field lists the permitted display kinds and can overrule the rest: "x11" picks the X
// display although a Wayland one is set, and "broadway" gives "none". Without it Wayland wins when
// its name is not empty. The screen after the dot is dropped, so ":0" and ":0.1" share a key, and
// a slash is written as %2F, which keeps it out of the key.
TEST(SessionKey, IsTheDisplayTheWindowWouldShowOn) {
  const struct {
    si::DisplayEnvironment env;
    const char* key;
  } cases[] = {
      {{nullptr, nullptr, ":0"}, "x11-0"},
      {{nullptr, nullptr, ":0.1"}, "x11-0"},
      {{nullptr, nullptr, "unix:12.0"}, "x11-12"},
      {{nullptr, nullptr, "localhost:10.0"}, "x11-localhost-10"},
      {{nullptr, nullptr, ":1"}, "x11-1"},
      {{nullptr, "wayland-0", ":0"}, "wayland-wayland-0"},
      {{nullptr, "/run/user/1000/wayland-1", nullptr}, "wayland-%2Frun%2Fuser%2F1000%2Fwayland-1"},
      {{"x11", "wayland-0", ":3"}, "x11-3"},
      {{"x11,wayland", "wayland-0", nullptr}, "wayland-wayland-0"},
      {{"*", "", ":4"}, "x11-4"},
      {{nullptr, nullptr, nullptr}, "none"},
      {{"broadway", nullptr, ":0"}, "none"},
      {{nullptr, nullptr, "weird/name:5"}, "x11-weird%2Fname-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(si::session_key(c.env), c.key) << c.key;
  // A host of 100 characters would make a key of 106 in the usual x11- form; instead it is
  // shortened to 17 characters with a different beginning. The displays :1 and :2 differ only at
  // the very end of the name, so the short key must depend on the whole of it, not on a cut-off
  // prefix.
  const std::string long_key = si::session_key({nullptr, nullptr, (std::string(100, 'h') + ":1").c_str()});
  EXPECT_EQ(long_key.size(), 17u);
  EXPECT_EQ(long_key[0], 'h');
  EXPECT_NE(long_key, si::session_key({nullptr, nullptr, (std::string(100, 'h') + ":2").c_str()}));
}

}  // namespace
