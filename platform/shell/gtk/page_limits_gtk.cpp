/*
 * Counts the user's actions on a view and keeps its latest navigation decisions, for gates that
 * tell the user's doing from the page's. GTK handlers advance the counter and its clock in the
 * view's PageLimits, recent_action reads both back, and a committed load is passed on to the four
 * gates.
 */
#include "shell/gtk/page_limits.h"

#include "shell/gtk/web_view.h"

namespace shell::gtk {

UserAction PageLimits::recent_action(int within_ms) const {
  // For 1000 ms the span is 1,000,000 µs, and an action exactly that old still counts. The cast
  // comes before the product, so a long span does not overflow an int.
  if (actions == 0 || g_get_monotonic_time() - last_action_time > gint64(within_ms) * 1000) return std::nullopt;
  return actions;
}

void PageLimits::remember(Navigation navigation) {
  constexpr size_t kept = 16;
  navigations.push_back(std::move(navigation));
  while (navigations.size() > kept) navigations.pop_front();
}

const PageLimits::Navigation* PageLimits::decided(const std::string& address) const {
  // The pointer holds only until remember drops that entry, at the latest after 16 more
  // navigations.
  for (auto it = navigations.rbegin(); it != navigations.rend(); ++it)
    if (it->address == address) return &*it;
  return nullptr;
}

void PageLimits::page_loaded() {
  handoffs.page_loaded();
  dialogs.page_loaded();
  print.page_loaded();
  downloads.page_loaded();
}

namespace {

void acted(GtkWebView& view) {
  PageLimits& limits = view.limits();
  ++limits.actions;
  limits.last_action_time = g_get_monotonic_time();
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  // A double click sends GDK_2BUTTON_PRESS besides its two presses; counting it would make three
  // actions of two.
  if (event->type == GDK_BUTTON_PRESS) acted(*static_cast<GtkWebView*>(data));
  return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (!event->is_modifier) acted(*static_cast<GtkWebView*>(data));
  return FALSE;
}

gboolean on_touch(GtkWidget*, GdkEventTouch* event, gpointer data) {
  if (event->type == GDK_TOUCH_BEGIN) acted(*static_cast<GtkWebView*>(data));
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWebView*>(data)->limits().page_loaded();
}

}  // namespace

void watch_user_actions(GtkWebView& view) {
  // Connected handlers run before the view's own, which takes the events.
  GtkWidget* widget = GTK_WIDGET(view.native());
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_button), &view);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_key), &view);
  g_signal_connect(widget, "touch-event", G_CALLBACK(on_touch), &view);
  g_signal_connect(view.native(), "load-changed", G_CALLBACK(on_load_changed), &view);
}

}  // namespace shell::gtk
