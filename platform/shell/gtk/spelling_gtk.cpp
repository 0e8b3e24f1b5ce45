// Spell checking in the user's languages. The engine checks with the
// dictionaries that Enchant finds on the system (Hunspell's among them) and
// leaves out each language that has none; its context menu offers the
// suggestions for a misspelt word.

#include "shell/gtk/browser_behaviour.h"
#include "shell/gtk/languages.h"

namespace shell::gtk {

void enable_spell_checking(WebKitWebContext* context) {
  const std::vector<std::string> languages = spell_checking_languages();
  std::vector<const gchar*> names;
  for (const auto& l : languages) names.push_back(l.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace shell::gtk
