#pragma once
#include <string>
#include <vector>

namespace shell::gtk {

// The user's languages from the locale, as language tags ("en-US", "en"),
// most preferred first; "en-US" when the locale names none (C, POSIX).
std::vector<std::string> preferred_languages();

}  // namespace shell::gtk
