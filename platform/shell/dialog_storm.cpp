#include "shell/dialog_storm.h"

namespace shell {

bool DialogStorm::opening(Clock::time_point now) {
  const bool continues = open_ > 0 || (answered_once_ && now - last_answer_ <= run_gap);
  run_ = continues ? run_ + 1 : 1;
  ++open_;
  return run_ >= offer_from;
}

void DialogStorm::answered(Clock::time_point now) {
  if (open_ > 0) --open_;
  answered_once_ = true;
  last_answer_ = now;
}

void DialogStorm::page_loaded() {
  run_ = 0;
  answered_once_ = false;
  stopped_ = false;
}

}  // namespace shell
