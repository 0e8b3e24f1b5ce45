/*
 * Checks and spends in one call, so admit() must be asked once per hand-off.
 */
#include "shell/handoff_limiter.h"

namespace shell {

bool HandoffLimiter::admit(const HandoffRequest& request) {
  if (request.user_action) {
    // Only the latest action is remembered, and page_loaded() leaves it spent.
    if (last_spent_ == request.user_action) return false;
    last_spent_ = request.user_action;
    return true;
  }
  if (request.kind != HandoffRequest::Kind::top_navigation || !request.from_top_page || ungestured_spent_)
    return false;
  ungestured_spent_ = true;
  return true;
}

}  // namespace shell
