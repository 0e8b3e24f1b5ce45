#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string_view>

#include "navigation_policy.h"
#include "shell/page_recovery.h"

namespace {

using namespace std::chrono_literals;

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

// The main window's recovery, with its real navigation rules.
shell::PageRecovery main_window_recovery() {
  url::ParseResult site = url::parse("https://www.kelbrano.com/");
  constexpr std::array<std::string_view, 2> hosts = {"www.kelbrano.com", "kelbrano.com"};
  return shell::PageRecovery("kelbrano://localhost", "index.html", kelbrano::navigation_allow_list(*site.url, hosts));
}

const shell::PageRecovery::Clock::time_point t0{};
constexpr const char* launcher = "kelbrano://localhost/index.html";
constexpr const char* page = "https://www.kelbrano.com/app/bench?tab=2";
constexpr const char* page_return = "kelbrano://localhost/index.html#return=https%3A%2F%2Fwww.kelbrano.com%2Fapp%2Fbench%3Ftab%3D2";

TEST(PageRecovery, ALostPageLoadsAgainUntilTheThirdLossInAMinute) {
  shell::PageRecovery r = main_window_recovery();
  // Lost before any page was shown: the launcher, as at start-up.
  EXPECT_EQ(r.lost(t0), launcher);
  r.shown(page);
  EXPECT_EQ(r.lost(t0 + 1s), page);
  EXPECT_EQ(r.lost(t0 + 2s), std::string(page_return) + "&held");
  // Held, then asked again by the user: counted afresh.
  r.shown(page);
  EXPECT_EQ(r.lost(t0 + 3s), page);

  // The address the page was going to, or changed to within itself.
  r.showing("https://kelbrano.com/other");
  EXPECT_EQ(r.lost(t0 + 2min), "https://kelbrano.com/other");

  // The launcher itself loads again as it was (with its fragment); held,
  // it has no site page to return to.
  shell::PageRecovery on_launcher = main_window_recovery();
  const std::string returning = std::string(page_return);
  on_launcher.shown(returning);
  EXPECT_EQ(on_launcher.lost(t0), returning);
  EXPECT_EQ(on_launcher.lost(t0), returning);
  EXPECT_EQ(on_launcher.lost(t0), std::string(launcher) + "#held");
}

TEST(PageRecovery, OnlyTheSitesPagesFailForTheNetwork) {
  shell::PageRecovery r = main_window_recovery();
  r.shown(page);
  struct Case {
    const char* failed;
    std::optional<std::string> load;
  } cases[] = {
      {page, page_return},
      {"https://kelbrano.com:8443/x", "kelbrano://localhost/index.html#return=https%3A%2F%2Fkelbrano.com%3A8443%2Fx"},
      {"https://foreign.example/", std::nullopt},
      {"http://www.kelbrano.com/", std::nullopt},  // the site's hosts over https only
      {"kelbrano://localhost/index.html", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(r.network_failed(c.failed, t0), c.load) << c.failed;
  // Where the app's own pages are served over http, they are not the site's.
  url::ParseResult site = url::parse("https://www.kelbrano.com/");
  constexpr std::array<std::string_view, 2> hosts = {"www.kelbrano.com", "kelbrano.com"};
  shell::PageRecovery over_http("http://kelbrano.localhost", "index.html",
                                kelbrano::navigation_allow_list(*site.url, hosts));
  for (const char* own : {"http://kelbrano.localhost/index.html", "https://kelbrano.localhost/"})
    EXPECT_EQ(over_http.network_failed(own, t0), std::nullopt) << own;
  EXPECT_EQ(over_http.network_failed(page, t0),
            "http://kelbrano.localhost/index.html#return=https%3A%2F%2Fwww.kelbrano.com%2Fapp%2Fbench%3Ftab%3D2");
  // From a page of the site, failures never hold: each is the user's.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.network_failed(page, t0 + std::chrono::seconds(i)), page_return);
}

TEST(PageRecovery, APageThatFailsRightAfterTheLauncherReturnedToItIsHeldAtTheThird) {
  shell::PageRecovery r = main_window_recovery();
  for (int round = 0; round < 2; ++round) {
    r.shown(page_return);
    EXPECT_EQ(r.network_failed(page, t0 + std::chrono::seconds(round)), page_return) << round;
  }
  r.shown(page_return);
  EXPECT_EQ(r.network_failed(page, t0 + 2s), std::string(page_return) + "&held");
}

}  // namespace
