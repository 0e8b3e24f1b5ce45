// Spell checking in the user's languages. The engine checks with the
// dictionaries that Enchant finds on the system (Hunspell's among them) and
// leaves out each language that has none; its context menu offers the
// suggestions for a misspelt word.
//
// Loading the dictionaries holds the main thread for some 20 ms, so it is
// left until the first page has loaded and the loop has nothing else to do:
// nobody types into a page before it is there.

#include "shell/gtk/browser_behaviour.h"
#include "shell/gtk/languages.h"

namespace shell::gtk {

namespace {

bool spell_checking_requested = false;  // once a process: the setting is the context's

gboolean enable_now(gpointer context) {
  const std::vector<std::string> languages = spell_checking_languages();
  std::vector<const gchar*> names;
  for (const auto& l : languages) names.push_back(l.c_str());
  names.push_back(nullptr);
  auto* web_context = WEBKIT_WEB_CONTEXT(context);
  webkit_web_context_set_spell_checking_languages(web_context, names.data());
  webkit_web_context_set_spell_checking_enabled(web_context, TRUE);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  if (spell_checking_requested) return;
  spell_checking_requested = true;
  g_idle_add_full(G_PRIORITY_LOW, enable_now, g_object_ref(webkit_web_view_get_context(view)), g_object_unref);
}

}  // namespace

void enable_spell_checking(GtkShellWindow& window) {
  if (!spell_checking_requested) g_signal_connect(window.view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace shell::gtk
