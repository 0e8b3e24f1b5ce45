/*
 * Checks how a suggested download name is turned into one file name and how numbered alternatives
 * are formed. Both functions are treated as plain string mappings: a table of suggestions, then
 * lengths measured against max_download_name_bytes, then counters from 0 to 12. No file is
 * touched, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/download_name.h"

namespace {

using shell::max_download_name_bytes;
using shell::numbered_download_name;
using shell::safe_download_name;

struct NameCase {
  const char* suggested;
  const char* safe;
};

TEST(DownloadName, SuggestedNamesBecomeOnePlainFileName) {
  // The leading dots of "../../etc/passwd" go and its slashes become underscores, which gives
  // "_.._etc_passwd". Bytes are replaced one by one, so the three-byte U+2028 leaves three
  // underscores.
  const NameCase cases[] = {
      {"export.csv", "export.csv"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {"..", "download"},
      {"", "download"},
      {"  spaced .txt. ", "spaced .txt"},
      {"tab\there\nnew\x7f.txt", "tab_here_new_.txt"},
      {"bad\xff\xfe.txt", "bad__.txt"},
      {"over\xc0\xaflong.txt", "over__long.txt"},
      {"r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac.pdf", "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac.pdf"},
      {"line\xe2\x80\xa8sep.txt", "line___sep.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.safe) << c.suggested;
}

TEST(DownloadName, LongNamesAreCutAtACharacterBoundaryKeepingTheExtension) {
  const std::string ascii = safe_download_name(std::string(300, 'x') + ".csv");
  // The stem gives way, not the extension: the limit less 4 bytes of x, then the 4 bytes of
  // ".csv".
  EXPECT_EQ(ascii, std::string(max_download_name_bytes - 4, 'x') + ".csv");

  // Two-byte characters: the cut never splits one.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
  const std::string cut = safe_download_name(wide + ".txt");
  EXPECT_LE(cut.size(), max_download_name_bytes);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
  // Apart from the extension the name is made of two-byte characters, so an odd count would mean a
  // split one.
  EXPECT_EQ((cut.size() - 4) % 2, 0u);

  // An extension too long to be one is cut like the rest.
  const std::string odd = safe_download_name("a." + std::string(300, 'y'));
  EXPECT_EQ(odd.size(), max_download_name_bytes);
}

TEST(DownloadName, NumberedAlternativesGoBeforeTheLastExtension) {
  EXPECT_EQ(numbered_download_name("export.csv", 0), "export.csv");
  EXPECT_EQ(numbered_download_name("export.csv", 1), "export (1).csv");
  EXPECT_EQ(numbered_download_name("export.csv", 12), "export (12).csv");
  EXPECT_EQ(numbered_download_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(numbered_download_name("README", 1), "README (1)");
  // Nothing follows the final dot, so it counts as part of the stem and the number comes after it.
  EXPECT_EQ(numbered_download_name("trailing.", 1), "trailing. (1)");
}

}  // namespace
