#pragma once
// Which addresses a page may hand to the desktop's default handler, by who
// asked. A hand-off started by the user (the engine's gesture flag) goes
// ahead, one address per user action. Without a gesture:
//   - a new-window request hands off nothing;
//   - a navigation of the top window started by a frame of another origin
//     hands off nothing;
//   - the site's own top-level navigation (a script of the top page, a
//     server redirect) hands off at most one address per page load.
// One per window; the window tells it of each new page load.

#include "shell/user_action.h"

namespace shell {

struct HandoffRequest {
  enum class Kind { new_window, top_navigation };
  Kind kind = Kind::new_window;
  // The user action the engine says it came from; none without a gesture.
  UserAction user_action;
  // A top navigation started by the top page itself or by the server that
  // answered it (a redirect); false for a frame of another origin, or when
  // the engine cannot tell.
  bool from_top_page = false;
};

class HandoffLimiter {
 public:
  // Whether this request may hand its address off; an admitted request
  // spends what it used.
  bool admit(const HandoffRequest& request);
  // A new document in the main frame.
  void page_loaded() { ungestured_spent_ = false; }

 private:
  UserAction last_spent_;
  bool ungestured_spent_ = false;
};

}  // namespace shell
