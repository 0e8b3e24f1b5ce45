#pragma once
// The user's answers to the permission prompts, per origin and permission,
// kept in a small JSON file of the web view's profile so that the next run
// does not ask again:
//   {"https://www.example.com": {"notifications": "allow", "geolocation": "block"}}

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class PermissionAnswer { allow, block };

class PermissionStore {
 public:
  // An empty path keeps the answers for this run only. A missing or
  // malformed file counts as no answers; it is replaced at the next answer.
  explicit PermissionStore(std::filesystem::path file);

  std::optional<PermissionAnswer> find(std::string_view origin, std::string_view permission) const;
  // Records the answer and writes the file (through a temporary file that
  // replaces it, so that a crash never leaves half a file). False when the
  // file could not be written; the answer holds for this run all the same.
  bool remember(std::string_view origin, std::string_view permission, PermissionAnswer answer);
  // The origins with this answer for this permission.
  std::vector<std::string> origins(std::string_view permission, PermissionAnswer answer) const;

 private:
  std::filesystem::path file_;
  std::map<std::string, std::map<std::string, PermissionAnswer, std::less<>>, std::less<>> answers_;
};

}  // namespace shell
