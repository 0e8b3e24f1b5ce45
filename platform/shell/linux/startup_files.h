#pragma once
// The parts of files a start reads (the engine's libraries and the data
// they map), read ahead at the next start. After the page cache was emptied (the first
// start of the day, or memory pressure), loading the engine's 170 libraries
// otherwise reads them one page fault at a time, on the main thread, before
// anything is shown. Read ahead from threads of their own, the same
// parts arrive in large requests while the main thread loads them.
//
// The list is written a while after a start, from the pages of files the
// process has touched by then, and read at the next start; it is a cache: a
// list that is missing, stale or damaged costs that start the read-ahead
// and nothing else, and only the named parts of regular files are read,
// with nothing of their content kept.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell::linux_shell {

// A part of a file: `length` bytes from `offset`.
struct MappedPart {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;
  friend bool operator==(const MappedPart&, const MappedPart&) = default;
};

// A file-backed mapping of a /proc/<pid>/maps text.
struct Mapping {
  uint64_t start = 0, end = 0;  // its addresses
  uint64_t offset = 0;          // in the file
  std::string path;
};
// The file-backed mappings of a maps text, in its order; anonymous and
// special mappings, files deleted since and paths that are not absolute are
// left out.
std::vector<Mapping> file_mappings(std::string_view maps);
// The pages of each mapping that the process has touched (those its page
// tables hold, from the open /proc/self/pagemap), as parts of the files.
std::vector<MappedPart> touched_parts(const std::vector<Mapping>& mappings, int pagemap);
// The parts each file's in one run, the files in the order they were mapped
// (from the highest address down), each file's parts joined where fewer
// than `gap` bytes lie between them.
std::vector<MappedPart> joined(std::vector<MappedPart> parts, uint64_t gap = 0);

// The list's text: a line a part, "<offset> <length> <path>"; and back,
// skipping lines that do not read as one.
std::string list_text(const std::vector<MappedPart>& parts);
std::vector<MappedPart> parse_list(std::string_view text);

// Reads the parts into the page cache from `threads` threads and returns
// once they are all asked for; what is not a regular file, or is gone, is
// skipped. Returns how many parts were asked for.
size_t read_ahead(const std::vector<MappedPart>& parts, unsigned threads = 4);

// In the background: reads ahead the parts that `list` names, unless the
// largest of them is in the page cache already (a warm start), then, after
// `record_after`, writes the parts this process has touched to `list` when
// they differ from what it named (its folder must exist). Returns at once.
void read_ahead_startup_files(std::filesystem::path list, std::chrono::milliseconds record_after);

// The list's file name, in the program's cache folder.
inline constexpr std::string_view startup_files_name = "startup-files";

}  // namespace shell::linux_shell
