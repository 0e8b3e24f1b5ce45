// The address of the link under the pointer, in a small box at the bottom
// left of the view (at the right while the pointer is there), as the
// Windows engine's status bar shows it. The box takes no pointer events and is a status bar for assistive technologies,
// its name the address.

#include "shell/gtk/browser_behaviour.h"

namespace shell::gtk {

namespace {

constexpr const char* link_overlay_style =
    "label { background-color: @theme_bg_color; color: @theme_fg_color; padding: 2px 8px;"
    " border: 1px solid alpha(currentColor, 0.3); border-bottom: none; border-radius: 4px 4px 0 0; }";

void show_link(GtkLabel* label, const char* uri) {
  if (uri == nullptr || *uri == '\0') {
    gtk_widget_hide(GTK_WIDGET(label));
    return;
  }
  gtk_label_set_text(label, uri);
  gtk_widget_show(GTK_WIDGET(label));
}

// Bottom left, or bottom right while the pointer is where the box would
// cover it.
void place_beside_pointer(GtkWidget* view, GtkWidget* label) {
  GdkWindow* window = gtk_widget_get_window(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (window == nullptr || pointer == nullptr) return;
  int x = 0, y = 0;
  gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  int width = 0, height = 0;
  gtk_widget_get_preferred_width(label, nullptr, &width);
  gtk_widget_get_preferred_height(label, nullptr, &height);
  const bool covered = x < width + 20 && y > gtk_widget_get_allocated_height(view) - height - 20;
  gtk_widget_set_halign(label, covered ? GTK_ALIGN_END : GTK_ALIGN_START);
}

void on_mouse_target(WebKitWebView* view, WebKitHitTestResult* hit, guint, gpointer label) {
  const bool link = webkit_hit_test_result_context_is_link(hit);
  show_link(GTK_LABEL(label), link ? webkit_hit_test_result_get_link_uri(hit) : nullptr);
  if (link) place_beside_pointer(GTK_WIDGET(view), GTK_WIDGET(label));
}

}  // namespace

void add_link_overlay(GtkShellWindow& window) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 80);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_widget_set_valign(label, GTK_ALIGN_END);
  gtk_widget_set_no_show_all(label, TRUE);  // shown for a link only
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, link_overlay_style, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_STATUSBAR);
  gtk_overlay_add_overlay(window.overlay(), label);
  gtk_overlay_set_overlay_pass_through(window.overlay(), label, TRUE);

  WebKitWebView* view = window.view().native();
  g_signal_connect(view, "mouse-target-changed", G_CALLBACK(on_mouse_target), label);
  // Gone when the pointer leaves the view and when another page starts.
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer label) {
                     show_link(GTK_LABEL(label), nullptr);
                     return FALSE;
                   }),
                   label);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer label) {
                     if (event == WEBKIT_LOAD_STARTED) show_link(GTK_LABEL(label), nullptr);
                   }),
                   label);
}

}  // namespace shell::gtk
