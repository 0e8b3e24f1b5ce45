// What a page may do without the user: hand-offs, dialogs, print and
// downloads, each gate driven through the sequences a page produces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/dialog_storm.h"
#include "shell/download_burst.h"
#include "shell/handoff_limiter.h"
#include "shell/print_gate.h"

namespace {

using shell::HandoffRequest;
using Kind = shell::HandoffRequest::Kind;
using shell::PermissionAnswer;

// A default UserAction stands for a request made without the user. Numbers such as 7 in the cases
// below identify one action, so repeating a number means the same click or key press again.
constexpr shell::UserAction none;

// The two vectors run in parallel: the test reads admitted[i] for each request, so admitted needs
// at least as many entries as requests.
struct HandoffCase {
  const char* name;
  std::vector<HandoffRequest> requests;
  std::vector<bool> admitted;
};

// An action is spent by the first request that uses it, whatever its Kind. In "two clicks", action
// 1 admits the new window and then refuses the top navigation, while action 2 is fresh and admits
// one. Without an action, only a top navigation whose last field is true gets through, and only
// once.
TEST(HandoffLimiter, OneAddressPerUserActionAndNoneThatNobodyAskedForButTheSitesOwnOnce) {
  const HandoffRequest popup_without_click{Kind::new_window, none, true};
  const HandoffRequest frame_top_navigation{Kind::top_navigation, none, false};
  const HandoffRequest site_top_navigation{Kind::top_navigation, none, true};
  const std::vector<HandoffCase> cases = {
      {"window.open without a click", {popup_without_click, popup_without_click}, {false, false}},
      {"a frame's top.location without a click", {frame_top_navigation, frame_top_navigation}, {false, false}},
      {"the site's location = mailto: in a loop", {site_top_navigation, site_top_navigation, site_top_navigation},
       {true, false, false}},
      {"window.open x3 in one click", {{Kind::new_window, 7, true}, {Kind::new_window, 7, true},
                                       {Kind::new_window, 7, false}}, {true, false, false}},
      {"two clicks, one address each", {{Kind::new_window, 1, true}, {Kind::top_navigation, 1, false},
                                        {Kind::top_navigation, 2, false}}, {true, false, true}},
      {"a click spends nothing of the site's one without a click",
       {{Kind::top_navigation, 1, true}, site_top_navigation, site_top_navigation}, {true, true, false}},
  };
  for (const auto& c : cases) {
    // The limiter remembers what was spent, so each case starts with its own.
    shell::HandoffLimiter limiter;
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(limiter.admit(c.requests[i]), c.admitted[i]) << c.name << ", request " << i;
  }
}

TEST(HandoffLimiter, ANewPageLoadGivesTheSiteItsOneAgainButNotASpentClick) {
  shell::HandoffLimiter limiter;
  EXPECT_TRUE(limiter.admit({Kind::top_navigation, none, true}));
  EXPECT_TRUE(limiter.admit({Kind::new_window, 4, false}));
  // A load restores the single top navigation without an action, but action 4 stays spent, so a
  // page cannot reload itself to use one click twice.
  limiter.page_loaded();
  EXPECT_TRUE(limiter.admit({Kind::top_navigation, none, true}));
  EXPECT_FALSE(limiter.admit({Kind::top_navigation, none, true}));
  EXPECT_FALSE(limiter.admit({Kind::new_window, 4, false}));
  EXPECT_FALSE(limiter.admit({Kind::new_window, none, true}));
}

using Clock = shell::DialogStorm::Clock;
using std::chrono::milliseconds;

// The dialogs open at 0, 805, 1610 and 2415 ms, each 5 ms after the previous answer. The first two
// offer nothing; the third and fourth do.
TEST(DialogStorm, TheThirdDialogInQuickSuccessionOffersToStopAndStoppingHoldsUntilTheNextLoad) {
  shell::DialogStorm storm;
  Clock::time_point t{};
  std::vector<bool> offers;
  for (int i = 0; i < 4; ++i) {
    offers.push_back(storm.opening(t));
    t += milliseconds(800);  // read, then dismissed
    storm.answered(t);
    t += milliseconds(5);  // the loop opens the next one at once
  }
  EXPECT_EQ(offers, (std::vector<bool>{false, false, true, true}));
  EXPECT_FALSE(storm.stopped());
  // Offering alone changes nothing: stopped() turns true only once stop() is called, and
  // page_loaded() clears it together with the run, so the next dialog makes no offer although it
  // follows just as closely.
  storm.stop();
  EXPECT_TRUE(storm.stopped());
  storm.page_loaded();
  EXPECT_FALSE(storm.stopped());
  EXPECT_FALSE(storm.opening(t));
}

// Closeness is measured from the last answer to the next opening. Here the answer comes 100 ms
// after opening and t moves on by run_gap plus 200 ms, which leaves run_gap plus 100 ms between
// them, and no run builds up.
TEST(DialogStorm, DialogsFarApartNeverOfferButOnesOpenTogetherDo) {
  shell::DialogStorm apart;
  Clock::time_point t{};
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(apart.opening(t)) << i;
    apart.answered(t + milliseconds(100));
    t += shell::DialogStorm::run_gap + milliseconds(200);
  }
  shell::DialogStorm together;  // frames of the page each open one
  EXPECT_FALSE(together.opening(t));
  EXPECT_FALSE(together.opening(t));
  // Nothing was answered in between, so the first two still count as open, and even an hour's wait
  // does not break the run.
  EXPECT_TRUE(together.opening(t + std::chrono::hours(1)));
}

// The first field is the user action, the second marks a foreign frame. A refused request does not
// spend its action: 5 is refused for the foreign frame, then still admits the page's own print,
// and only after that is used up.
TEST(PrintGate, OneDialogAtATimeNoneForAForeignFrameAndASecondOnlyWithTheUser) {
  shell::PrintGate gate;
  EXPECT_TRUE(gate.admit({none, false}));   // the page's first print() of the load
  EXPECT_FALSE(gate.admit({3, false}));     // even with a key press: one is open
  gate.closed();
  EXPECT_FALSE(gate.admit({none, false}));  // a timer's print() again
  EXPECT_FALSE(gate.admit({none, true}));
  EXPECT_FALSE(gate.admit({5, true}));      // a foreign frame, even with a click
  EXPECT_TRUE(gate.admit({5, false}));      // the user's Ctrl+P
  gate.closed();
  EXPECT_FALSE(gate.admit({5, false}));     // the same key press does not print twice
  gate.page_loaded();
  EXPECT_TRUE(gate.admit({none, false}));
}

// A remembered answer is passed to every decide() call, while answer goes to answered() once the
// question has been asked; nullopt there means it was dismissed.
struct BurstCase {
  const char* name;
  std::optional<PermissionAnswer> remembered;
  std::optional<PermissionAnswer> answer;  // to the question, when asked
  std::vector<shell::UserAction> downloads;
  std::vector<shell::DownloadBurst::Decision> decisions;
};

TEST(DownloadBurst, TheSecondDownloadNobodyStartedAsksOnceAndTheAnswerHolds) {
  using D = shell::DownloadBurst::Decision;
  const std::vector<BurstCase> cases = {
      {"burst, allowed", {}, PermissionAnswer::allow, {none, none, none, none}, {D::go, D::ask, D::wait, D::go}},
      {"burst, blocked", {}, PermissionAnswer::block, {none, none, none}, {D::go, D::ask, D::refuse}},
      {"burst, dismissed", {}, std::nullopt, {none, none, none}, {D::go, D::ask, D::refuse}},
      {"remembered allow", PermissionAnswer::allow, {}, {none, none, none}, {D::go, D::go, D::go}},
      {"remembered block", PermissionAnswer::block, {}, {none, none, 9}, {D::go, D::refuse, D::go}},
      {"one per click", {}, PermissionAnswer::block, {1, 2, 2, 2}, {D::go, D::go, D::go, D::ask}},
  };
  // In "one per click", downloads 1 and 2 go on their own actions. The second use of 2 counts as
  // nobody's and takes the one free download, so the third use asks.
  for (const auto& c : cases) {
    shell::DownloadBurst burst;
    for (size_t i = 0; i < c.downloads.size(); ++i) {
      const D decision = burst.decide(c.downloads[i], c.remembered);
      EXPECT_EQ(decision, c.decisions[i]) << c.name << ", download " << i;
      // The answer comes after the next download has started waiting.
      if (i >= 1 && c.decisions[i - 1] == D::ask && decision == D::wait) burst.answered(c.answer);
      // With no waiting download expected next, the answer is given straight after the question.
      // Testing for the last download first keeps decisions[i + 1] within the vector.
      if (decision == D::ask && (i + 1 == c.downloads.size() || c.decisions[i + 1] != D::wait))
        burst.answered(c.answer);
    }
  }
}

TEST(DownloadBurst, ANewPageLoadStartsAfreshUnlessTheAnswerWasRemembered) {
  using D = shell::DownloadBurst::Decision;
  shell::DownloadBurst burst;
  EXPECT_EQ(burst.decide(none, {}), D::go);
  EXPECT_EQ(burst.decide(none, {}), D::ask);
  // Dismissing the question refuses further downloads like a block, but only until page_loaded(),
  // which gives back the free download and lets the question be asked again.
  burst.answered(std::nullopt);
  EXPECT_EQ(burst.decide(none, {}), D::refuse);
  burst.page_loaded();
  EXPECT_EQ(burst.decide(none, {}), D::go);
  EXPECT_EQ(burst.decide(none, {}), D::ask);
}

}  // namespace
