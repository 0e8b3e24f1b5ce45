#pragma once
// The XDG base folders of the user on POSIX systems, before the application
// identifier is added: the one lookup that the per-user folders and the
// single-instance guard's fallback share.

#include <filesystem>

namespace kelbrano::config {

// $<variable> when it holds an absolute path, else <home>/<under_home>, where
// home is $HOME when absolute, else the user's passwd entry. Empty when the
// user has no home folder at all.
std::filesystem::path xdg_base_folder(const char* variable, const char* under_home);

}  // namespace kelbrano::config
