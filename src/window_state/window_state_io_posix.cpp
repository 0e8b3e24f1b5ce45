#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "window_state/window_state_io.h"

namespace kelbrano::window_state {
namespace {

shell::Status errno_failure(const char* what) {
  return shell::Status::failure(std::string(what) + ": " + std::generic_category().message(errno));
}

// Closes fd on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

shell::Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure("write");
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return shell::Status::success();
}

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, size_t limit) {
  // O_NONBLOCK: opening a FIFO waits for a writer otherwise.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<uintmax_t>(st.st_size) > limit) return std::nullopt;
  // The file may grow while it is read: read one byte past the limit at most.
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const size_t room = limit + 1 - text.size();
    ssize_t n = ::read(file.fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > limit) return std::nullopt;
  }
  return text;
}

shell::Status replace_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temp = path;
  temp += ".tmp";

  // A temporary file left by a run that ended during its save is stale.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return errno_failure("unlink");
  Fd file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (file.fd < 0) return errno_failure("open");

  auto abandon = [&](shell::Status failure) {
    ::close(file.release());
    ::unlink(temp.c_str());
    return failure;
  };
  if (auto written = write_all(file.fd, text); !written) return abandon(written);
  if (::fsync(file.fd) != 0) return abandon(errno_failure("fsync"));
  if (::close(file.release()) != 0) {
    shell::Status failure = errno_failure("close");
    ::unlink(temp.c_str());
    return failure;
  }
  int renamed = ::rename(temp.c_str(), path.c_str());
  // An empty folder in the file's place gives way; one that holds anything
  // is not ours to remove.
  if (renamed != 0 && errno == EISDIR && ::rmdir(path.c_str()) == 0)
    renamed = ::rename(temp.c_str(), path.c_str());
  if (renamed != 0) {
    shell::Status failure = errno_failure("rename");
    ::unlink(temp.c_str());
    return failure;
  }

  // Make the rename itself durable. Some file systems refuse fsync on a
  // folder; the new file is in place either way.
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
  return shell::Status::success();
}

}  // namespace kelbrano::window_state
