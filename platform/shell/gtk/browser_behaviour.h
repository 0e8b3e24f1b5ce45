#pragma once
// What users expect of a browser's window, as the Windows engine gives it
// by default: the everyday keys (keys_gtk.cpp), find in the page
// (find_bar_gtk.cpp), undo and redo in editable fields
// (editing_history_gtk.cpp), the hovered link's address
// (link_overlay_gtk.cpp), spell checking (spelling_gtk.cpp) and the
// desktop's dark or light preference (color_scheme_gtk.cpp).

#include "shell/gtk/gtk_backend.h"

namespace shell::gtk {

// Reload, back and forward, find, print, undo and redo from the keyboard
// (and back and forward from the mouse's side buttons), for the keys the
// page leaves to the browser.
void watch_browser_keys(GtkShellWindow& window);

// Opens the find bar over the top of the view (or, when open, selects its
// text) with the focus in it.
void open_find_bar(GtkShellWindow& window);
// The next or previous match of the open find bar's text; false with the
// bar closed.
bool find_again(GtkShellWindow& window, bool forward);

// The engine's editing history acts for the undo and redo keys and for the
// Undo and Redo items of an editable field's context menu.
void add_editing_history(GtkShellWindow& window);
enum class EditingStep { undo, redo };
void step_editing_history(GtkWebView& view, EditingStep step);

// The address of the link under the pointer, at the bottom of the view.
void add_link_overlay(GtkShellWindow& window);

// Spell checking in the user's languages, for the dictionaries the system
// has, once the user first types or asks for a context menu.
void enable_spell_checking(GtkWebView& view);

// Follows the desktop's dark or light preference: the settings portal's,
// else GNOME's, and live as it changes. Once a process, after GTK starts.
void follow_desktop_color_scheme();

}  // namespace shell::gtk
