#pragma once
#include <string>
#include <vector>

namespace shell::gtk {

// The user's languages from the locale, as language tags ("en-US", "en"),
// most preferred first; "en-US" when the locale names none (C, POSIX).
std::vector<std::string> preferred_languages();

// The same languages as dictionary names ("en_US"), without a bare
// language whose regional form is among them: "en" would find the same
// dictionary again and repeat its suggestions.
std::vector<std::string> spell_checking_languages();

}  // namespace shell::gtk
