#pragma once
// The window's look until its start page is on the screen.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk {

// Gives the window the launcher's background and keeps the view from
// drawing until its first page has committed; call before the window is
// realized and before any other handler of the view's load signals is
// connected.
void show_backdrop_until_committed(GtkWindow* window, WebKitWebView* view);

}  // namespace shell::gtk
