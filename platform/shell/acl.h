#pragma once
// The permitted-command table the command bridge checks every page call against.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class PageOriginKind { local, remote };

// One grant of a command: which pages, in which windows and web views, may call it.
struct Grant {
  PageOriginKind origin = PageOriginKind::local;
  std::string remote_pattern;           // for remote grants: the address pattern accepted
  std::vector<std::string> window_labels;   // wildcard patterns ("*" and "?")
  std::vector<std::string> webview_labels;  // wildcard patterns
  std::optional<std::string> scope;     // key into the scope tables; none in this program
};

using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

struct CommandAcl {
  CommandTable allowed;  // full command name ("plugin:window|title") -> grants
  CommandTable denied;   // commands refused outright
};

}  // namespace shell
