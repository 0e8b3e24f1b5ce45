#pragma once
// A page's alert, confirm and prompt dialogs in a run. From the third
// dialog that opens within a short time of the one before it being
// answered, the dialog offers to stop this page's dialogs; once stopped,
// they answer at once (alert nothing, confirm false, prompt null) until the
// next page load. One per window.

#include <chrono>

namespace shell {

class DialogStorm {
 public:
  using Clock = std::chrono::steady_clock;
  // A dialog that opens this soon after the last answer continues the run.
  static constexpr Clock::duration run_gap = std::chrono::seconds(3);
  // The dialog of the run from which the offer is made.
  static constexpr int offer_from = 3;

  // Whether the page's dialogs are stopped: answer at once, show nothing.
  bool stopped() const { return stopped_; }
  // A dialog opens now: whether it offers to stop the page's dialogs.
  bool opening(Clock::time_point now);
  // The user answered the open dialog.
  void answered(Clock::time_point now);
  // The user chose to stop this page's dialogs.
  void stop() { stopped_ = true; }
  // A new document in the main frame: its dialogs start afresh.
  void page_loaded();

 private:
  int run_ = 0;
  int open_ = 0;
  bool answered_once_ = false;
  Clock::time_point last_answer_{};
  bool stopped_ = false;
};

}  // namespace shell
