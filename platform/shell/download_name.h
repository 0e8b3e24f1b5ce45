#pragma once
// File names for what a page downloads: the name a site suggests, made safe
// to create in the user's download folder, and the numbered forms tried when
// a file of that name exists already.

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Longest safe name, in bytes: room is left below the file systems' limit of
// 255 for a number and for the temporary name written first.
inline constexpr std::size_t max_download_name_bytes = 200;

// The suggested name as one plain file name: path separators become "_",
// control characters and invalid UTF-8 become "_", leading dots and spaces
// and trailing dots and spaces go, and a name longer than the limit is cut
// at a character boundary, keeping a short extension. "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);

// The n-th alternative of a safe name: n = 0 is the name itself, then
// "export (1).csv", "export (2).csv", ... (the number goes before the last
// extension; a name without one gets it at the end).
std::string numbered_download_name(std::string_view safe_name, unsigned n);

}  // namespace shell
