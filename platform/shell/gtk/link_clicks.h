#pragma once
// Clicks on links that leave the page's origin, handed to the window before
// the engine starts a navigation (link_clicks_gtk.cpp).

#include "shell/gtk/web_view.h"

namespace shell::gtk {

// Adds the link-click script to the view's top-level documents and
// answers what it reports.
void watch_link_clicks(GtkWebView& view);

}  // namespace shell::gtk
