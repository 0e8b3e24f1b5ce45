#pragma once
// Enforces a window's navigation allow list in the engine itself: compiles
// the list's content rules (shell/navigation_allow_list.h), which block every
// main-frame document load the list does not admit before any request is
// sent. Frames inside the page load as usual.

#include <webkit2/webkit2.h>

#include <string>

#include "shell/result.h"

namespace shell::gtk {

// Compiles the rules, or loads them compiled before, in store_dir; waits for
// the engine, so that nothing loads before the rules are in place. A stored
// compilation is used only if it is unchanged since it was made; otherwise
// it is compiled again. When store_dir cannot be used, the rules are
// compiled in a private folder of this run; the failure names both folders.
Result<WebKitUserContentFilter*> compile_content_rules(const std::string& json,
                                                       const std::string& store_dir);

// The store's identifier for the rules and the name of its compiled file.
std::string content_rules_id(const std::string& json);
std::string stored_rules_file_name(const std::string& id);

// The error code of a load the content rules blocked.
inline constexpr int content_blocked_error = 104;

}  // namespace shell::gtk
