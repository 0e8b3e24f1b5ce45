// The browser keys of the Windows engine's defaults: reload, reload past
// the cache, back and forward, find in the page, print, undo and redo.
// They act only for a key press the page has left alone: the view hands
// every key to the page first and gives back, to its own handlers that run
// after it, the presses that the page did not take (a key the page
// prevents, or one that types into a field, never reaches them). Alt+Left
// and Alt+Right are the exception: the engine takes an arrow key with Alt
// as its own (it scrolls, or tries to), so the view never gives them back;
// a script of our own in every frame sees them after the page's handlers
// and asks for the history move when the page has not prevented the key.
// Zoom has no key.

#include <gdk/gdkkeysyms.h>

#include <string>

#include "shell/gtk/browser_behaviour.h"

namespace shell::gtk {

namespace {

enum class KeyAction { reload, reload_past_cache, back, forward, find, find_next, find_previous, print, undo, redo };

struct KeyBinding {
  guint key;  // the key's lower-case symbol
  GdkModifierType modifiers;
  KeyAction action;
};

constexpr GdkModifierType ctrl = GDK_CONTROL_MASK;
constexpr GdkModifierType ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

constexpr KeyBinding bindings[] = {
    {GDK_KEY_F5, GdkModifierType(0), KeyAction::reload},
    {GDK_KEY_r, ctrl, KeyAction::reload},
    {GDK_KEY_r, ctrl_shift, KeyAction::reload_past_cache},
    {GDK_KEY_F5, ctrl, KeyAction::reload_past_cache},
    {GDK_KEY_Back, GdkModifierType(0), KeyAction::back},
    {GDK_KEY_Forward, GdkModifierType(0), KeyAction::forward},
    {GDK_KEY_f, ctrl, KeyAction::find},
    {GDK_KEY_F3, GdkModifierType(0), KeyAction::find_next},
    {GDK_KEY_F3, GDK_SHIFT_MASK, KeyAction::find_previous},
    {GDK_KEY_p, ctrl, KeyAction::print},
    {GDK_KEY_z, ctrl, KeyAction::undo},
    {GDK_KEY_z, ctrl_shift, KeyAction::redo},
    {GDK_KEY_y, ctrl, KeyAction::redo},
};

// The script world of the keys' scripts: the page's scripts cannot replace
// print() there, nor reach its message handler.
constexpr const char* key_script_world = "kelbrano-keys";
constexpr const char* history_key_handler = "kelbranoHistoryKey";

// Alt+Left and Alt+Right that the user pressed (not a page's synthetic
// event) and that the page, once its own handlers have run, has not
// prevented.
constexpr const char* history_key_script =
    "addEventListener('keydown', (e) => {"
    "  if (!e.isTrusted || !e.altKey || e.ctrlKey || e.shiftKey || e.metaKey) return;"
    "  const step = e.key === 'ArrowLeft' ? 'back' : e.key === 'ArrowRight' ? 'forward' : '';"
    "  if (step) setTimeout(() => { if (!e.defaultPrevented) "
    "webkit.messageHandlers.kelbranoHistoryKey.postMessage(step); });"
    "}, true);";

void act(GtkShellWindow& window, KeyAction action) {
  WebKitWebView* view = window.view().native();
  switch (action) {
    case KeyAction::reload:
      webkit_web_view_reload(view);
      break;
    case KeyAction::reload_past_cache:
      webkit_web_view_reload_bypass_cache(view);
      break;
    case KeyAction::back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      break;
    case KeyAction::forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      break;
    case KeyAction::find:
      open_find_bar(window);
      break;
    case KeyAction::find_next:
    case KeyAction::find_previous:
      if (!find_again(window, action == KeyAction::find_next)) open_find_bar(window);
      break;
    case KeyAction::print:
      // As the page's own print() does, through the same print handling.
      webkit_web_view_evaluate_javascript(view, "print()", -1, key_script_world, nullptr, nullptr, nullptr,
                                          nullptr);
      break;
    case KeyAction::undo:
      step_editing_history(window.view(), EditingStep::undo);
      break;
    case KeyAction::redo:
      step_editing_history(window.view(), EditingStep::redo);
      break;
  }
}

const KeyBinding* binding_of(guint key, GdkModifierType modifiers) {
  for (const KeyBinding& b : bindings)
    if (b.key == key && b.modifiers == modifiers) return &b;
  return nullptr;
}

// The Latin letter that the pressed key gives in another layout of the
// keyboard, or 0: with a layout of another script active (Cyrillic, Greek,
// ...), Ctrl+R is still the key that is R in the user's Latin layout, as
// the Windows engine matches shortcuts by the key, not by what it types.
guint latin_key_of(const GdkEventKey* event) {
  if (event->keyval < 0x100) return 0;  // already Latin
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  constexpr int xkb_layouts = 4;  // XKB's limit
  for (int group = 0; group < xkb_layouts; ++group) {
    if (group == event->group) continue;
    guint keyval = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(event->state),
                                            group, &keyval, nullptr, nullptr, nullptr) &&
        gdk_keyval_to_lower(keyval) >= GDK_KEY_a && gdk_keyval_to_lower(keyval) <= GDK_KEY_z)
      return gdk_keyval_to_lower(keyval);
  }
  return 0;
}

// Runs after the view's own handling: only for the presses the page left.
gboolean on_key_left_by_page(GtkWidget*, GdkEventKey* event, gpointer data) {
  const GdkModifierType modifiers = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  const KeyBinding* binding = binding_of(gdk_keyval_to_lower(event->keyval), modifiers);
  if (binding == nullptr && (modifiers & GDK_CONTROL_MASK) != 0)
    if (const guint latin = latin_key_of(event)) binding = binding_of(latin, modifiers);
  if (binding == nullptr) return FALSE;
  act(*static_cast<GtkShellWindow*>(data), binding->action);
  return TRUE;
}

// The mouse's back and forward buttons (8 and 9).
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS || (event->button != 8 && event->button != 9)) return FALSE;
  act(*static_cast<GtkShellWindow*>(data), event->button == 8 ? KeyAction::back : KeyAction::forward);
  return TRUE;
}

void on_history_key(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  gchar* step = jsc_value_to_string(value);
  if (g_strcmp0(step, "back") == 0) act(*static_cast<GtkShellWindow*>(data), KeyAction::back);
  if (g_strcmp0(step, "forward") == 0) act(*static_cast<GtkShellWindow*>(data), KeyAction::forward);
  g_free(step);
}

}  // namespace

void watch_browser_keys(GtkShellWindow& window) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view().native());
  const std::string signal = std::string("script-message-received::") + history_key_handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_history_key), &window);
  webkit_user_content_manager_register_script_message_handler_in_world(content, history_key_handler,
                                                                        key_script_world);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      history_key_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      key_script_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect_after(window.view().native(), "key-press-event", G_CALLBACK(on_key_left_by_page), &window);
  g_signal_connect(window.view().native(), "button-press-event", G_CALLBACK(on_button), &window);
}

}  // namespace shell::gtk
