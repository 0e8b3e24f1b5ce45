// The window's first frames are the launcher's colour, not GTK's grey or
// the engine's white, and the view is not drawn before it has a page.
//
// A view drawn for the first time waits, inside its draw handler, for the
// web process's first picture of the page, for up to half a second. The
// start page is served by this thread (the asset scheme's handler), so
// when the web process is ready for it before the view's first draw, as on a
// start with the page cache cold, the two wait for each other until that
// time-out ends: half a second on the main thread, the page with it. The
// view's drawing is therefore held back until its first page has committed,
// when the web process has the page and can paint it; until then the window
// shows its own background, the launcher's colour.

#include "shell/gtk/launcher_backdrop.h"

namespace shell::gtk {

namespace {

// The launcher's background (its "--ink").
constexpr GdkRGBA launcher_ink{0x14 / 255.0, 0x1b / 255.0, 0x33 / 255.0, 1.0};
constexpr const char* launcher_ink_css = "window { background-color: #141b33; }";

// Runs before the view's own handler: stops it, the window's background
// stays.
gboolean on_draw(GtkWidget*, cairo_t*, gpointer) { return TRUE; }

void reveal(WebKitWebView* view) {
  g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                       GINT_TO_POINTER(1));
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) reveal(view);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer) {
  reveal(view);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  reveal(view);
}

// The X server fills the window with this before the program draws it.
void on_realize(GtkWidget* window, gpointer) {
  if (GdkWindow* native = gtk_widget_get_window(window)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(native, &launcher_ink);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

}  // namespace

void show_backdrop_until_committed(GtkWindow* window, WebKitWebView* view) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, launcher_ink_css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), nullptr);

  // Connected before the window's own handlers, which may stop a failed
  // load's signal. They carry the marker 1 as their data, to be found again.
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), GINT_TO_POINTER(1));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(1));
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), GINT_TO_POINTER(1));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), GINT_TO_POINTER(1));
}

}  // namespace shell::gtk
