#pragma once
// File access of the window-state file. Platform code:
// window_state_io_posix.cpp, window_state_io_win32.cpp.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace kelbrano::window_state {

// The largest window-state file that is read, far above any real one (a
// record takes about 250 bytes). A larger file is refused as a whole.
inline constexpr size_t max_file_size = size_t{1} << 20;  // 1 MiB

// The whole content of the file; nullopt when it does not exist, cannot be
// read, is not a regular file, or holds more than `limit` bytes. The file is
// opened so that nothing found at the path can make this wait: a FIFO, a
// device or a folder is refused without being read.
std::optional<std::string> read_file(const std::filesystem::path& path, size_t limit = max_file_size);

// Replaces the file at path with one holding text, so that a crash or a
// power loss at any moment leaves either the old file or the new one: the
// text goes into a temporary file beside it (path + ".tmp"), is flushed to
// the disk, and the temporary file is renamed over path. Whatever is at
// path (a FIFO, a symbolic link, an empty folder) gives way; a folder that
// holds anything is left alone and the save fails. On failure the old file
// is left as it was and the temporary file is removed. The folder must
// exist.
shell::Status replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kelbrano::window_state
