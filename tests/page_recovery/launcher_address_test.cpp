/*
 * Checks how shell::launcher_address joins an origin, a page name and a LauncherReturn into one
 * address. A return address goes into the fragment after return=, percent-encoded so that none of
 * its own characters can end the value. A true second field adds held, behind an & when a return
 * address precedes it; with neither, no fragment is written.
 */
#include <gtest/gtest.h>

#include "shell/launcher_address.h"

namespace {

TEST(LauncherAddress, CarriesTheReturnAddressAsOneComponent) {
  struct Case {
    shell::LauncherReturn what;
    const char* expected;
  } cases[] = {
      {{"", false}, "kelbrano://localhost/index.html"},
      {{"", true}, "kelbrano://localhost/index.html#held"},
      {{"https://www.kelbrano.com/app", false},
       "kelbrano://localhost/index.html#return=https%3A%2F%2Fwww.kelbrano.com%2Fapp"},
      // Separators of the fragment's own parameters, a space, a plus and
      // non-ASCII text stay inside the one value.
      {{"https://kelbrano.com/a b?x=1&held+y#f\xc3\xa9", true},
       "kelbrano://localhost/index.html#return=https%3A%2F%2Fkelbrano.com%2Fa%20b%3Fx%3D1%26held%2By%23f%C3%A9&held"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::launcher_address("kelbrano://localhost", "index.html", c.what), c.expected);
  EXPECT_EQ(shell::launcher_address("http://kelbrano.localhost", "index.html", {"https://x.test/", false}),
            "http://kelbrano.localhost/index.html#return=https%3A%2F%2Fx.test%2F");
}

}  // namespace
