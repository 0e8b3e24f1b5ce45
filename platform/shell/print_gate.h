#pragma once
// When a page's print() opens the print dialog: one dialog at a time, never
// for a frame of another origin than the top page, and without a user
// gesture only for the first print of a page load. The program's own print
// command (a key, a menu) asks with the user's action. One per window.

#include "shell/user_action.h"

namespace shell {

struct PrintRequest {
  UserAction user_action;  // none without a gesture
  bool from_other_origin_frame = false;
};

class PrintGate {
 public:
  // Whether the print dialog opens for this request; then it is open until
  // closed().
  bool admit(const PrintRequest& request);
  void closed() { open_ = false; }
  // A new document in the main frame.
  void page_loaded() { printed_ = false; }

 private:
  bool open_ = false;
  bool printed_ = false;  // in this page load
  UserAction last_spent_;
};

}  // namespace shell
