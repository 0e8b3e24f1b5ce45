// The address of the link under the pointer, in a small box at the bottom
// left of the view, as the Windows engine's status bar shows it. The box
// takes no pointer events and is a status bar for assistive technologies,
// its name the address.

#include "shell/gtk/browser_behaviour.h"

namespace shell::gtk {

namespace {

constexpr const char* link_overlay_style =
    "label { background-color: @theme_bg_color; color: @theme_fg_color; padding: 2px 8px;"
    " border: 1px solid @borders; border-left: none; border-bottom: none; border-radius: 0 4px 0 0; }";

void show_link(GtkLabel* label, const char* uri) {
  if (uri == nullptr || *uri == '\0') {
    gtk_widget_hide(GTK_WIDGET(label));
    return;
  }
  gtk_label_set_text(label, uri);
  gtk_widget_show(GTK_WIDGET(label));
}

void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer label) {
  show_link(GTK_LABEL(label), webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit)
                                                                          : nullptr);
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

  g_signal_connect(window.view(), "mouse-target-changed", G_CALLBACK(on_mouse_target), label);
  // Gone when the pointer leaves the view and when another page starts.
  g_signal_connect(window.view(), "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer label) {
                     show_link(GTK_LABEL(label), nullptr);
                     return FALSE;
                   }),
                   label);
  g_signal_connect(window.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer label) {
                     if (event == WEBKIT_LOAD_STARTED) show_link(GTK_LABEL(label), nullptr);
                   }),
                   label);
}

}  // namespace shell::gtk
