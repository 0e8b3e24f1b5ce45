/*
 * Decides whether a print request opens the dialog; a refused request changes no state, so its
 * gesture stays unspent.
 */
#include "shell/print_gate.h"

namespace shell {

bool PrintGate::admit(const PrintRequest& request) {
  if (open_ || request.from_other_origin_frame) return false;
  const bool gesture = request.user_action && request.user_action != last_spent_;
  if (!gesture && printed_) return false;
  if (gesture) last_spent_ = request.user_action;
  open_ = true;
  printed_ = true;
  return true;
}

}  // namespace shell
