// The window's first frames are the launcher's colour, not GTK's grey, the
// X server's black or the engine's white, and the view is not drawn before
// it has a page.
//
// A view drawn for the first time waits, inside its draw handler, for the
// web process's first picture of the page, for up to half a second. The
// start page is served by this thread (the asset scheme's handler), so
// when the web process is ready for it before the view's first draw, as on a
// start with the page cache cold, the two wait for each other until that
// time-out ends: half a second on the main thread, the page with it. The
// view's drawing is therefore held back until its first page has committed,
// when the web process has the page and can paint it; until then the window
// shows its own background, the launcher's colour. Drawn after the commit
// but before the web process's first picture, the view shows its own
// background colour: the launcher's too, until the next page starts loading,
// which gets the engine's usual white again under a page that sets none.

#include "shell/gtk/launcher_backdrop.h"

namespace shell::gtk {

namespace {

// The launcher's background (its "--ink").
constexpr GdkRGBA launcher_ink{0x14 / 255.0, 0x1b / 255.0, 0x33 / 255.0, 1.0};
constexpr const char* launcher_ink_css = "window { background-color: #141b33; }";
constexpr GdkRGBA page_white{1.0, 1.0, 1.0, 1.0};  // the engine's own default

struct Backdrop {
  bool drawing_held = true;
  bool first_load_started = false;
};

// Runs before the view's own handler: stops it, the window's background
// stays.
gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) { return static_cast<Backdrop*>(data)->drawing_held; }

void let_draw(WebKitWebView* view, Backdrop& backdrop) {
  if (!backdrop.drawing_held) return;
  backdrop.drawing_held = false;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void end(WebKitWebView* view, Backdrop& backdrop) {
  let_draw(view, backdrop);
  webkit_web_view_set_background_color(view, &page_white);
  g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &backdrop);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& backdrop = *static_cast<Backdrop*>(data);
  if (event == WEBKIT_LOAD_STARTED && backdrop.first_load_started) return end(view, backdrop);
  if (event == WEBKIT_LOAD_STARTED) backdrop.first_load_started = true;
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) let_draw(view, backdrop);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  let_draw(view, *static_cast<Backdrop*>(data));
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  end(view, *static_cast<Backdrop*>(data));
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
  webkit_web_view_set_background_color(view, &launcher_ink);

  // The view owns the state; connected before the window's own handlers,
  // which may stop a failed load's signal.
  auto* backdrop = new Backdrop;
  g_object_set_data_full(G_OBJECT(view), "kelbrano-backdrop", backdrop,
                         [](gpointer data) { delete static_cast<Backdrop*>(data); });
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), backdrop);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), backdrop);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), backdrop);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), backdrop);
}

}  // namespace shell::gtk
