#pragma once
// Clicks on links that leave the page's origin, handed to the window before
// the engine starts a navigation (link_clicks_gtk.cpp).

#include "shell/gtk/gtk_backend.h"

namespace shell::gtk {

// Adds the link-click script to the window's top-level documents and
// answers what it reports.
void watch_link_clicks(GtkShellWindow& window);

}  // namespace shell::gtk
