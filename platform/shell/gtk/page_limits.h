#pragma once
// What a window's page may do without the user (shell/handoff_limiter.h,
// dialog_storm.h, print_gate.h, download_burst.h), with the user's actions
// on the view that those gates count: each button press, key press or touch
// on the view is a new user action. page_limits_gtk.cpp.

#include <glib.h>

#include <cstdint>
#include <deque>
#include <string>

#include "shell/dialog_storm.h"
#include "shell/download_burst.h"
#include "shell/handoff_limiter.h"
#include "shell/print_gate.h"

namespace shell::gtk {

class GtkWebView;

struct PageLimits {
  HandoffLimiter handoffs;
  DialogStorm dialogs;
  PrintGate print;
  DownloadBurst downloads;

  // The user's latest action on the view, and when (monotonic, in µs).
  uint64_t actions = 0;
  gint64 last_action_time = 0;

  // A main-frame navigation as its policy decision saw it, for the hand-off
  // that comes when the navigation rules stop it.
  struct Navigation {
    std::string address;
    bool user_gesture = false;
    bool from_top_page = false;
  };
  std::deque<Navigation> navigations;  // the latest last

  // The latest user action if it came within the last `within_ms`: what a
  // request that the engine tells no gesture of (print, a download) is
  // counted as coming from.
  UserAction recent_action(int within_ms) const;
  // The action the engine's gesture flag speaks of: the latest.
  UserAction gesture(bool user_gesture) const { return user_gesture ? UserAction(actions) : std::nullopt; }
  void remember(Navigation navigation);
  // The decision seen for this address, the latest first; none when none.
  const Navigation* decided(const std::string& address) const;
  // A new document in the main frame.
  void page_loaded();
};

// Counts the user's actions on the view and its page loads.
void watch_user_actions(GtkWebView& view);

}  // namespace shell::gtk
