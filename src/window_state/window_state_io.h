#pragma once
// File access of the window-state file. Platform code:
// window_state_io_posix.cpp, window_state_io_win32.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace kelbrano::window_state {

// The whole content of the file; nullopt when it does not exist or cannot
// be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces the file at path with one holding text, so that a crash or a
// power loss at any moment leaves either the old file or the new one: the
// text goes into a temporary file beside it (path + ".tmp"), is flushed to
// the disk, and the temporary file is renamed over path. On failure the old
// file is left as it was and the temporary file is removed. The folder must
// exist.
shell::Status replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kelbrano::window_state
