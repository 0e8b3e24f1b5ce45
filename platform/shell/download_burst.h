#pragma once
// Downloads a page starts on its own. The first download of a page load
// that the user did not start goes ahead; the next ones need the user's
// answer to "<origin> wants to download multiple files" (Allow, Block),
// which is asked once and remembered per origin with the other permission
// answers (the store's key is download_burst_permission). A download the
// user started (one per user action) always goes ahead. One per window.

#include <optional>
#include <string_view>

#include "shell/permission_store.h"
#include "shell/user_action.h"

namespace shell {

inline constexpr std::string_view download_burst_permission = "multiple-downloads";

class DownloadBurst {
 public:
  // ask: put the question, and hold the download until answered(); wait:
  // the question is out, hold the download until its answer.
  enum class Decision { go, ask, wait, refuse };
  // remembered: the origin's stored answer.
  Decision decide(UserAction user_action, std::optional<PermissionAnswer> remembered);
  // The user's answer to the question (none: dismissed, refused this time).
  void answered(std::optional<PermissionAnswer> answer);
  // A new document in the main frame.
  void page_loaded();

 private:
  bool ungestured_started_ = false;
  bool asking_ = false;
  std::optional<PermissionAnswer> this_load_;  // a dismissed question refuses for this page load
  UserAction last_spent_;
};

}  // namespace shell
