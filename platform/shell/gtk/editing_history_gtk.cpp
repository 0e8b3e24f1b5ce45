// Undo and redo in editable fields. The engine keeps the editing history
// (a page's execCommand('undo') walks it) but leaves its use to the
// browser: WebKitGTK binds no key to it (its key bindings are GTK 3's text
// view's, which has no undo) and its context menu has no Undo or Redo
// item. The keys (keys_gtk.cpp) and the Undo and Redo items added here to
// an editable field's menu run the engine's own commands, so that the page
// sees the same historyUndo and historyRedo input as with execCommand.

#include "shell/gtk/browser_behaviour.h"

namespace shell::gtk {

namespace {

struct EditingActions {
  GSimpleAction* undo;
  GSimpleAction* redo;
  ~EditingActions() {
    g_object_unref(undo);
    g_object_unref(redo);
  }
};

constexpr const char* actions_key = "kelbrano-editing-actions";

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  if (!webkit_hit_test_result_context_is_editable(hit)) return FALSE;
  auto* window = static_cast<GtkShellWindow*>(data);
  auto* actions = static_cast<EditingActions*>(g_object_get_data(G_OBJECT(window->native()), actions_key));
  if (actions == nullptr) return FALSE;
  WebKitEditorState* state = webkit_web_view_get_editor_state(view);
  g_simple_action_set_enabled(actions->undo, state == nullptr || webkit_editor_state_is_undo_available(state));
  g_simple_action_set_enabled(actions->redo, state == nullptr || webkit_editor_state_is_redo_available(state));
  // Before Cut, as browsers place them: after the spelling suggestions.
  gint at = -1;
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* i = items; i != nullptr; i = i->next)
    if (webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data)) == WEBKIT_CONTEXT_MENU_ACTION_CUT) {
      at = g_list_position(items, i);
      break;
    }
  if (at < 0) at = gint(g_list_length(items));
  webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), at);
  webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(actions->redo), "Redo", nullptr), at);
  webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(actions->undo), "Undo", nullptr), at);
  return FALSE;  // the engine shows the menu
}

template <EditingStep step>
void on_activate(GSimpleAction*, GVariant*, gpointer window) {
  step_editing_history(static_cast<GtkShellWindow*>(window)->view(), step);
}

template <EditingStep step>
GSimpleAction* editing_action(GtkShellWindow& window, const char* name) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(on_activate<step>), &window);
  return action;
}

}  // namespace

void step_editing_history(GtkWebView& view, EditingStep step) {
  webkit_web_view_execute_editing_command(
      view.native(), step == EditingStep::undo ? WEBKIT_EDITING_COMMAND_UNDO : WEBKIT_EDITING_COMMAND_REDO);
}

void add_editing_history(GtkShellWindow& window) {
  auto* actions = new EditingActions{editing_action<EditingStep::undo>(window, "undo"),
                                     editing_action<EditingStep::redo>(window, "redo")};
  g_object_set_data_full(G_OBJECT(window.native()), actions_key, actions,
                         [](gpointer data) { delete static_cast<EditingActions*>(data); });
  g_signal_connect(window.view().native(), "context-menu", G_CALLBACK(on_context_menu), &window);
}

}  // namespace shell::gtk
