#pragma once
// A window's page that fails comes back by itself (page_recovery_gtk.cpp).

#include <gtk/gtk.h>

#include "shell/gtk/web_view.h"

namespace shell::gtk {

// Watches the view's page: the loss of its process, a page that stops
// responding (named in a notice packed at the top of column, its window's).
void watch_page_recovery(GtkWebView& view, GtkBox* column);
// For a main-frame load that failed: when the network failed a page the
// view shows, the launcher's "no connection" card comes in its place and
// returns to it; false for any other failure.
bool show_offline_launcher(GtkWebView& view, const char* failing_uri, const GError* error);
// Loads a page whose process is gone and not yet replaced; false when the
// page is alive.
bool recover_lost_page(GtkWebView& view);
// The view's window closes: its page's process ends with it, hung or not.
void end_page_process(GtkWebView& view);

}  // namespace shell::gtk
