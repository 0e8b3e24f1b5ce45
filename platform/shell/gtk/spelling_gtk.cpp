// Spell checking in the user's languages. The engine checks with the
// dictionaries that Enchant finds on the system (Hunspell's among them) and
// leaves out each language that has none; its context menu offers the
// suggestions for a misspelt word.
//
// The dictionaries cost the program some 15 MiB and the main thread some
// 20 ms to load, so they are loaded when the user first presses a key or
// the right mouse button in the view, before the page has that press: the
// first word typed and the first context menu are checked already, and a
// run in which nothing is typed never pays for them.

#include "shell/gtk/browser_behaviour.h"
#include "shell/gtk/languages.h"

namespace shell::gtk {

namespace {

bool spell_checking_on = false;  // once a process: the setting is the context's

void turn_on(WebKitWebView* view) {
  if (spell_checking_on) return;
  spell_checking_on = true;
  const std::vector<std::string> languages = spell_checking_languages();
  std::vector<const gchar*> names;
  for (const auto& l : languages) names.push_back(l.c_str());
  names.push_back(nullptr);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

gboolean on_key(GtkWidget* view, GdkEventKey*, gpointer) {
  turn_on(WEBKIT_WEB_VIEW(view));
  return FALSE;  // on to the page
}

gboolean on_button(GtkWidget* view, GdkEventButton* event, gpointer) {
  if (event->button == GDK_BUTTON_SECONDARY) turn_on(WEBKIT_WEB_VIEW(view));
  return FALSE;
}

}  // namespace

void enable_spell_checking(GtkWebView& view) {
  g_signal_connect(view.native(), "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(view.native(), "button-press-event", G_CALLBACK(on_button), nullptr);
}

}  // namespace shell::gtk
