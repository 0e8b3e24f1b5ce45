// Find in the page: a bar over the top right of the view with the text to
// find, the match count ("2 of 5", "No matches"), previous and next
// buttons and a close button. Return and F3 go to the next match,
// Shift+Return and Shift+F3 to the previous one, Escape closes the bar and
// gives the focus back to the page. The engine's find controller finds,
// highlights and counts; which match is the current one the bar keeps
// itself, as the controller does not say.

#include <gdk/gdkkeysyms.h>

#include <string>

#include "shell/gtk/browser_behaviour.h"

namespace shell::gtk {

namespace {

// Builds the find bar on first use and runs its searches. open_find_bar makes the bar, keeps it as
// data on the native window, shows it and focuses its entry. A change of the text calls search,
// which clears the state and asks the controller; the answer comes later through the controller's
// signals, which set the match numbers and the label. The keys, the buttons and find_again all
// move through step, which does nothing until a count has arrived.
constexpr const char* find_bar_key = "kelbrano-find-bar";
// Wrap-around has to agree with step(), which wraps its own number at both ends; without it the
// label would go round while the highlighted match stayed put.
constexpr WebKitFindOptions find_options =
    WebKitFindOptions(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

constexpr const char* find_bar_style =
    "box { background-color: @theme_bg_color; padding: 4px; border: 1px solid alpha(currentColor, 0.3);"
    " border-top: none; border-right: none; border-radius: 0 0 0 4px; }";

struct FindBar {
  GtkShellWindow* window;
  GtkWidget* bar;
  GtkEntry* entry;
  GtkLabel* count;
  guint matches = 0;
  guint current = 0;  // 1-based; 0 while nothing is found

  // Looked up from the view at each use, so the bar keeps no pointer of its own to it.
  WebKitFindController* controller() const { return webkit_web_view_get_find_controller(window->view().native()); }

  // An empty entry gives a blank label, not "No matches": nothing was searched for.
  void show_count() {
    const char* text = gtk_entry_get_text(entry);
    if (text == nullptr || *text == '\0') {
      gtk_label_set_text(count, "");
    } else if (matches == 0) {
      gtk_label_set_text(count, "No matches");
    } else {
      const std::string shown = std::to_string(current == 0 ? 1 : current) + " of " + std::to_string(matches);
      gtk_label_set_text(count, shown.c_str());
    }
  }

  // Both numbers go to 0 first, so step() ignores keys until the new count is in. An emptied entry
  // ends the search, which also removes the highlights.
  void search() {
    const char* text = gtk_entry_get_text(entry);
    matches = 0;
    current = 0;
    if (text == nullptr || *text == '\0') {
      webkit_find_controller_search_finish(controller());
    } else {
      // G_MAXUINT sets no practical limit on the matches counted or highlighted. Counting is
      // asynchronous; its result arrives in the "counted-matches" handler.
      webkit_find_controller_count_matches(controller(), text, find_options, G_MAXUINT);
      webkit_find_controller_search(controller(), text, find_options, G_MAXUINT);
      return;  // the count shows once the controller has counted
    }
    show_count();
  }

  void step(bool forward) {
    const char* text = gtk_entry_get_text(entry);
    if (text == nullptr || *text == '\0' || matches == 0) return;
    if (forward) {
      // With 5 matches, 2 % 5 + 1 gives 3, and 5 % 5 + 1 goes back to 1.
      current = current % matches + 1;
      webkit_find_controller_search_next(controller());
    } else {
      // With 5 matches, 1 goes to 5 and 3 goes to 2.
      current = current <= 1 ? matches : current - 1;
      webkit_find_controller_search_previous(controller());
    }
    show_count();
  }

  bool is_open() const { return gtk_widget_get_visible(bar); }

  // Does nothing on a hidden bar, so a repeated call cannot take the focus from another widget.
  // The text stays in the entry for the next opening.
  void close() {
    if (!is_open()) return;
    gtk_widget_hide(bar);
    webkit_find_controller_search_finish(controller());
    gtk_widget_grab_focus(GTK_WIDGET(window->view().native()));
  }
};

// Null for a window without a native one, and for one whose bar has not been made yet.
FindBar* find_bar_of(GtkShellWindow& window) {
  return window.native() ? static_cast<FindBar*>(g_object_get_data(G_OBJECT(window.native()), find_bar_key))
                         : nullptr;
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* bar = static_cast<FindBar*>(data);
  // The mask drops Caps Lock and Num Lock, which would otherwise make every comparison below fail.
  const GdkModifierType modifiers = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  const bool shift = modifiers == GDK_SHIFT_MASK;
  if (modifiers != 0 && !shift) {
    // Ctrl+F in the open bar selects the whole text, ready to be typed over. Other combinations
    // with Ctrl or Alt go on to the entry's own handling.
    if (modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_f) {
      gtk_editable_select_region(GTK_EDITABLE(bar->entry), 0, -1);
      return TRUE;
    }
    return FALSE;
  }
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_F3:
      bar->step(!shift);
      return TRUE;
    case GDK_KEY_Escape:
      if (shift) return FALSE;
      bar->close();
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* icon_button(const char* icon, const char* name, GCallback clicked, FindBar* bar) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // A click leaves the keyboard focus in the entry, so Return and Escape keep working after it.
  gtk_widget_set_focus_on_click(button, FALSE);
  gtk_widget_set_tooltip_text(button, name);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  // Swapped, so that the handler gets the bar as its first argument instead of the button.
  g_signal_connect_swapped(button, "clicked", clicked, bar);
  return button;
}

// Made when first opened: a window whose page is never searched has no
// bar, nor one in its accessibility tree.
FindBar* make_find_bar(GtkShellWindow& window) {
  auto* bar = new FindBar{&window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4), nullptr, nullptr};
  // The native window owns the bar from here on: GLib runs the deleter when the window is
  // finalised or the data is replaced.
  g_object_set_data_full(G_OBJECT(window.native()), find_bar_key, bar,
                         [](gpointer data) { delete static_cast<FindBar*>(data); });

  GtkWidget* entry = gtk_search_entry_new();
  bar->entry = GTK_ENTRY(entry);
  gtk_entry_set_placeholder_text(bar->entry, "Find in page");
  gtk_entry_set_width_chars(bar->entry, 24);
  atk_object_set_name(gtk_widget_get_accessible(entry), "Find in page");
  GtkWidget* count = gtk_label_new(nullptr);
  bar->count = GTK_LABEL(count);
  gtk_label_set_width_chars(bar->count, 10);
  atk_object_set_name(gtk_widget_get_accessible(count), "Matches");
  gtk_box_pack_start(GTK_BOX(bar->bar), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar->bar), count, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar->bar),
                     icon_button("go-up-symbolic", "Previous match",
                                 G_CALLBACK(+[](FindBar* bar) { bar->step(false); }), bar),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar->bar),
                     icon_button("go-down-symbolic", "Next match",
                                 G_CALLBACK(+[](FindBar* bar) { bar->step(true); }), bar),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar->bar),
                     icon_button("window-close-symbolic", "Close the find bar",
                                 G_CALLBACK(+[](FindBar* bar) { bar->close(); }), bar),
                     FALSE, FALSE, 0);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, find_bar_style, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar->bar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider.
  g_object_unref(css);
  gtk_widget_set_halign(bar->bar, GTK_ALIGN_END);
  gtk_widget_set_valign(bar->bar, GTK_ALIGN_START);
  // The order matters: show_all makes the children visible, then the box alone is hidden, so that
  // showing the box later shows everything. The no-show-all flag comes last because show_all skips
  // a widget that has it; with it, the window's own show_all leaves the bar closed.
  gtk_widget_show_all(bar->bar);
  gtk_widget_hide(bar->bar);
  gtk_widget_set_no_show_all(bar->bar, TRUE);  // opened with its key only
  gtk_overlay_add_overlay(window.overlay(), bar->bar);

  g_signal_connect_swapped(entry, "changed", G_CALLBACK(+[](FindBar* bar) { bar->search(); }), bar);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_entry_key), bar);
  WebKitFindController* controller = bar->controller();
  g_signal_connect(controller, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint n, gpointer data) {
                     auto* bar = static_cast<FindBar*>(data);
                     bar->matches = n;
                     // The first count after a new search makes the first match current. A later
                     // count keeps the position but cuts it to the new total: 4 becomes 2 if only
                     // 2 are left, and 0 if none are.
                     if (n > 0 && bar->current == 0) bar->current = 1;
                     if (bar->current > n) bar->current = n;
                     bar->show_count();
                   }),
                   bar);
  g_signal_connect(controller, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     auto* bar = static_cast<FindBar*>(data);
                     bar->matches = 0;
                     bar->current = 0;
                     bar->show_count();
                   }),
                   bar);
  return bar;
}

}  // namespace

void open_find_bar(GtkShellWindow& window) {
  FindBar* bar = find_bar_of(window);
  if (bar == nullptr && window.native() != nullptr) bar = make_find_bar(window);
  if (bar == nullptr) return;
  if (!bar->is_open()) {
    gtk_widget_show(bar->bar);
    // Closing ended the search but kept the text, so highlights and count are fetched again,
    // starting from the first match. A bar already open skips this and keeps its place.
    if (*gtk_entry_get_text(bar->entry) != '\0') bar->search();
  }
  gtk_widget_grab_focus(GTK_WIDGET(bar->entry));
  gtk_editable_select_region(GTK_EDITABLE(bar->entry), 0, -1);
}

// False tells the caller that no bar is open, and the key handling then opens one. True means the
// bar took the request, even if there was no match to move to.
bool find_again(GtkShellWindow& window, bool forward) {
  FindBar* bar = find_bar_of(window);
  if (bar == nullptr || !bar->is_open()) return false;
  bar->step(forward);
  return true;
}

}  // namespace shell::gtk
