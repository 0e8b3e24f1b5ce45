#include "shell/download_burst.h"

namespace shell {

DownloadBurst::Decision DownloadBurst::decide(UserAction user_action, std::optional<PermissionAnswer> remembered) {
  if (user_action && user_action != last_spent_) {
    last_spent_ = user_action;
    return Decision::go;
  }
  if (!ungestured_started_) {
    ungestured_started_ = true;
    return Decision::go;
  }
  const std::optional<PermissionAnswer> answer = remembered ? remembered : this_load_;
  if (answer) return answer == PermissionAnswer::allow ? Decision::go : Decision::refuse;
  if (asking_) return Decision::wait;
  asking_ = true;
  return Decision::ask;
}

void DownloadBurst::answered(std::optional<PermissionAnswer> answer) {
  asking_ = false;
  this_load_ = answer.value_or(PermissionAnswer::block);
}

void DownloadBurst::page_loaded() {
  ungestured_started_ = false;
  asking_ = false;
  this_load_.reset();
}

}  // namespace shell
