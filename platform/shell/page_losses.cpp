#include "shell/page_losses.h"

namespace shell {

LossAnswer PageLosses::lost(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= span) recent_.pop_front();
  recent_.push_back(now);
  if (recent_.size() < limit) return LossAnswer::recover;
  // Held: the count starts again, so that the user's own retry recovers
  // from the next loss once more.
  recent_.clear();
  return LossAnswer::hold;
}

}  // namespace shell
