#include "shell/linux/startup_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <thread>

namespace shell::linux_shell {

namespace {

// Large enough for any list this program writes, and for its maps.
constexpr size_t most_list_bytes = 4 << 20;

// Parts of a file this close together are read as one: a request costs
// more than the few pages between them.
constexpr uint64_t join_gap = 128 * 1024;

// The text up to the next line break, taken off `text` with the break.
std::string_view next_line(std::string_view& text) {
  const size_t end = std::min(text.find('\n'), text.size());
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(std::min(end + 1, text.size()));
  return line;
}

// The next field of a line of fields that spaces part, taken off `line`.
std::string_view next_field(std::string_view& line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = std::min(line.find(' '), line.size());
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

bool read_number(std::string_view text, uint64_t& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The size of the pages the kernel maps, caches and reports in pagemap.
uint64_t page_size() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? uint64_t(page) : 4096;
}

// The whole of a small file, or nothing.
std::string read_small_file(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0 || text.size() + size_t(n) > most_list_bytes) break;
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return text;
}

// Replaces `path` with `text` through a temporary file beside it.
void replace_file(const std::filesystem::path& path, const std::string& text) {
  const std::string temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  const bool whole = written == text.size();
  if (::close(fd) != 0 || !whole || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

// Whether most of the largest part is in the page cache already: then the
// rest is too, as a rule (a warm start), and reading ahead would only cost
// the main thread processor time.
bool mostly_cached(const std::vector<MappedPart>& parts) {
  const MappedPart* largest = nullptr;
  for (const MappedPart& part : parts)
    if (largest == nullptr || part.length > largest->length) largest = &part;
  if (largest == nullptr) return true;
  const uint64_t page = page_size();
  if (largest->offset % page != 0) return false;
  const int fd = ::open(largest->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool cached = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && largest->offset < uint64_t(info.st_size)) {
    const size_t length = size_t(std::min<uint64_t>(largest->length, uint64_t(info.st_size) - largest->offset));
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, off_t(largest->offset));
    if (map != MAP_FAILED) {
      std::vector<unsigned char> resident((length + page - 1) / page);
      if (::mincore(map, length, resident.data()) == 0) {
        size_t in = 0;
        for (unsigned char r : resident) in += r & 1;
        cached = in * 10 >= resident.size() * 9;
      }
      ::munmap(map, length);
    }
  }
  ::close(fd);
  return cached;
}

}  // namespace

std::vector<Mapping> file_mappings(std::string_view maps) {
  std::vector<Mapping> mappings;
  while (!maps.empty()) {
    std::string_view line = next_line(maps);

    const std::string_view range = next_field(line);
    next_field(line);  // permissions
    const std::string_view offset_text = next_field(line);
    next_field(line);  // device
    next_field(line);  // inode
    const size_t path_start = line.find_first_not_of(' ');
    if (path_start == std::string_view::npos) continue;
    const std::string_view path = line.substr(path_start);
    if (path.front() != '/' || path.starts_with("/dev/") || path.ends_with(" (deleted)")) continue;

    const size_t dash = range.find('-');
    Mapping mapping;
    if (dash == std::string_view::npos || !read_number(range.substr(0, dash), mapping.start, 16) ||
        !read_number(range.substr(dash + 1), mapping.end, 16) || !read_number(offset_text, mapping.offset, 16) ||
        mapping.end <= mapping.start)
      continue;
    mapping.path = std::string(path);
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

std::vector<MappedPart> touched_parts(const std::vector<Mapping>& mappings, int pagemap) {
  const uint64_t page = page_size();
  constexpr uint64_t present = uint64_t(1) << 63;
  std::vector<MappedPart> parts;
  std::vector<uint64_t> entries;
  for (const Mapping& m : mappings) {
    const uint64_t pages = (m.end - m.start) / page;
    entries.resize(pages);
    const ssize_t want = ssize_t(pages * sizeof(uint64_t));
    if (::pread(pagemap, entries.data(), size_t(want), off_t(m.start / page * sizeof(uint64_t))) != want) continue;
    for (uint64_t i = 0; i < pages;) {
      if ((entries[i] & present) == 0) {
        ++i;
        continue;
      }
      uint64_t run = i;
      while (run < pages && (entries[run] & present) != 0) ++run;
      parts.push_back({m.path, m.offset + i * page, (run - i) * page});
      i = run;
    }
  }
  return parts;
}

std::vector<MappedPart> joined(std::vector<MappedPart> parts, uint64_t gap) {
  // Each file's parts, and the order the files first appear in.
  std::map<std::string, std::vector<MappedPart>, std::less<>> by_file;
  std::vector<std::string> order;
  for (MappedPart& part : parts) {
    auto found = by_file.find(part.path);
    if (found == by_file.end()) {
      found = by_file.emplace(part.path, std::vector<MappedPart>{}).first;
      order.push_back(part.path);
    }
    found->second.push_back(std::move(part));
  }
  // The kernel gives each new mapping a lower address than the last: from
  // the highest address down, the files come in the order they were mapped,
  // the engine's libraries before the display driver it loads later.
  std::reverse(order.begin(), order.end());
  std::vector<MappedPart> result;
  for (const std::string& path : order) {
    std::vector<MappedPart>& file = by_file.find(path)->second;
    std::sort(file.begin(), file.end(), [](const MappedPart& a, const MappedPart& b) { return a.offset < b.offset; });
    const size_t first = result.size();
    for (MappedPart& part : file) {
      MappedPart* previous = result.size() > first ? &result.back() : nullptr;
      if (previous != nullptr && part.offset <= previous->offset + previous->length + gap) {
        previous->length = std::max(previous->offset + previous->length, part.offset + part.length) - previous->offset;
      } else {
        result.push_back(std::move(part));
      }
    }
  }
  return result;
}

std::string list_text(const std::vector<MappedPart>& parts) {
  std::string text;
  for (const MappedPart& part : parts)
    text += std::to_string(part.offset) + " " + std::to_string(part.length) + " " + part.path + "\n";
  return text;
}

std::vector<MappedPart> parse_list(std::string_view text) {
  std::vector<MappedPart> parts;
  while (!text.empty()) {
    std::string_view line = next_line(text);
    MappedPart part;
    const std::string_view offset = next_field(line), length = next_field(line);
    if (line.size() < 2 || line.front() != ' ' || line[1] != '/') continue;
    part.path = std::string(line.substr(1));
    if (read_number(offset, part.offset) && read_number(length, part.length) && part.length > 0)
      parts.push_back(std::move(part));
  }
  return parts;
}

size_t read_ahead(const std::vector<MappedPart>& parts, unsigned threads) {
  std::atomic<size_t> next{0}, asked{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < parts.size();) {
      const MappedPart& part = parts[i];
      // Non-blocking, so that a FIFO in the list does not hold the thread.
      const int fd = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat info {};
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
          ::readahead(fd, off64_t(part.offset), size_t(part.length)) == 0)
        asked.fetch_add(1);
      ::close(fd);
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  return asked.load();
}

void read_ahead_startup_files(std::filesystem::path list, std::chrono::milliseconds record_after) {
  std::thread([list = std::move(list), record_after] {
    const std::string before = read_small_file(list.c_str());
    if (const std::vector<MappedPart> parts = parse_list(before); !mostly_cached(parts)) (void)read_ahead(parts);
    std::this_thread::sleep_for(record_after);
    std::error_code error;
    if (!std::filesystem::is_directory(list.parent_path(), error)) return;
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) return;
    const std::vector<Mapping> mappings = file_mappings(read_small_file("/proc/self/maps"));
    const std::string now = list_text(joined(touched_parts(mappings, pagemap), join_gap));
    ::close(pagemap);
    if (!now.empty() && now != before) replace_file(list, now);
  }).detach();
}

}  // namespace shell::linux_shell
