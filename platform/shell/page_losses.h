#pragma once
// How a window answers the loss of its page's process (a crash, the
// engine's kill over memory, a termination): a loss is recovered by itself,
// but a page that keeps losing its process is not loaded again and again.
// The rule, for every backend: the third loss within a minute holds the
// window at the launcher's plain message until the user asks again.

#include <chrono>
#include <cstddef>
#include <deque>

namespace shell {

enum class LossAnswer {
  recover,  // load the page again (or the launcher, which probes and hands over)
  hold,     // too many in a row: show the launcher's message and wait for the user
};

class PageLosses {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration span = std::chrono::minutes(1);
  static constexpr std::size_t limit = 3;

  // Records a loss at `now` and answers it: hold for the limit-th loss
  // within the span (the losses before it counted only while in the span).
  LossAnswer lost(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace shell
