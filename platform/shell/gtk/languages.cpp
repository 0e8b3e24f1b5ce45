#include "shell/gtk/languages.h"

#include <glib.h>

#include <algorithm>

namespace shell::gtk {

std::vector<std::string> preferred_languages() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string n = *name;
    // "de_CH.UTF-8@euro" -> "de-CH"; skip codeset and modifier variants.
    if (n.find('.') != std::string::npos || n.find('@') != std::string::npos) continue;
    if (n == "C" || n == "POSIX" || n.empty()) continue;
    std::replace(n.begin(), n.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), n) == tags.end()) tags.push_back(n);
  }
  if (tags.empty()) tags = {"en-US", "en"};
  return tags;
}

std::vector<std::string> spell_checking_languages() {
  std::vector<std::string> names;
  const std::vector<std::string> tags = preferred_languages();
  for (std::string tag : tags) {
    const bool regional = tag.find('-') != std::string::npos;
    if (!regional && std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return t.rfind(tag + "-", 0) == 0; }))
      continue;
    std::replace(tag.begin(), tag.end(), '-', '_');
    names.push_back(tag);
  }
  return names;
}

}  // namespace shell::gtk
