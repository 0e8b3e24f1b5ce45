#pragma once
// The WebKit web view of a GTK window (web_view_gtk.cpp): its making
// (content rules, the initialisation scripts, settings), its navigation and
// new-window decisions and its failed loads, reported to the core through
// the window's WindowHost; and what its page may do without the user.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/page_limits.h"

namespace shell::gtk {

class GtkWebView {
 public:
  explicit GtkWebView(WindowHost& window) : shell_window_(window) {}
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  // Makes the view; false with an error text on failure. rules_dir: where
  // the engine keeps compiled navigation rules.
  Status create(WebKitWebContext* context, const std::vector<std::string>& scripts,
                const std::string& rules_dir);
  // Its decisions and failed loads, once it is in its window: connected
  // after the window's backdrop (launcher_backdrop.h), whose handlers of
  // the load signals come first.
  void watch();
  // Loads the window's start page.
  void load_start_page();
  Result<std::string> current_url() const;
  // The widget goes with its window.
  void destroyed() { view_ = nullptr; }

  // The view; null once its window is destroyed.
  WebKitWebView* native() const { return view_; }
  const WindowOptions& options() const { return shell_window_.options(); }
  WindowHost& shell_window() const { return shell_window_; }
  // What its page may do without the user.
  PageLimits& limits() { return limits_; }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);

  bool refuse_response(WebKitResponsePolicyDecision* decision) const;
  // Hands a request's address off when its page may (page_limits.h).
  void new_window_requested(WebKitNavigationAction* action);
  bool started_by_top_page(WebKitNavigationAction* action) const;
  bool may_hand_off(const std::string& address);

  WindowHost& shell_window_;
  WebKitWebView* view_ = nullptr;
  std::string last_redirect_hop_;  // the address of the last redirect hop decided
  PageLimits limits_;
};

}  // namespace shell::gtk
