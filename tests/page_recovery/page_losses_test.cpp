/*
 * Feeds PageLosses series of loss times and compares each answer: recover, until a third loss
 * comes less than a minute after the first of three, then hold.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/page_losses.h"

namespace {

using shell::LossAnswer;
using shell::PageLosses;
using namespace std::chrono_literals;

constexpr LossAnswer R = LossAnswer::recover;
constexpr LossAnswer H = LossAnswer::hold;

TEST(PageLosses, TheThirdLossWithinAMinuteHolds) {
  struct Case {
    const char* what;
    std::vector<PageLosses::Clock::duration> at;
    std::vector<LossAnswer> expected;
  } cases[] = {
      {"one loss", {0s}, {R}},
      {"two at once", {0s, 0s}, {R, R}},
      {"three at once", {0s, 1ms, 2ms}, {R, R, H}},
      {"three within the minute, to its last moment", {0s, 30s, 59999ms}, {R, R, H}},
      {"the first has left the minute when the third comes", {0s, 30s, 60s}, {R, R, R}},
      {"one a minute, for ever", {0s, 60s, 120s, 180s, 240s}, {R, R, R, R, R}},
      {"the fourth after a hold counts afresh", {0s, 1s, 2s, 3s, 4s, 5s}, {R, R, H, R, R, H}},
      {"the first leaves the minute, a fast pair follows", {0s, 50s, 70s, 71s}, {R, R, R, H}},
  };
  // For 0s, 50s, 70s, 71s: at 70s the first loss has expired, leaving two; 71s makes three within
  // 21 seconds and holds. Each case needs a fresh PageLosses because earlier losses count.
  for (const auto& c : cases) {
    PageLosses losses;
    std::vector<LossAnswer> got;
    for (auto offset : c.at) got.push_back(losses.lost(PageLosses::Clock::time_point{} + offset));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
