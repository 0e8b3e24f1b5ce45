#include <windows.h>

#include <system_error>

#include "window_state/window_state_io.h"

namespace kelbrano::window_state {
namespace {

shell::Status last_error_failure(const char* what) {
  DWORD code = GetLastError();
  return shell::Status::failure(std::string(what) + ": " +
                                std::system_category().message(static_cast<int>(code)));
}

// Closes the handle on every path out.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE release() {
    HANDLE r = h;
    h = INVALID_HANDLE_VALUE;
    return r;
  }
};

}  // namespace

std::optional<std::string> read_file(const std::filesystem::path& path, size_t limit) {
  Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileSizeEx(file.h, &size)) return std::nullopt;
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit) return std::nullopt;
  // The file may grow while it is read: read one byte past the limit at most.
  std::string text;
  char buffer[16384];
  for (;;) {
    const size_t room = limit + 1 - text.size();
    DWORD n = 0;
    if (!ReadFile(file.h, buffer, static_cast<DWORD>(room < sizeof buffer ? room : sizeof buffer), &n, nullptr))
      return std::nullopt;
    if (n == 0) break;
    text.append(buffer, n);
    if (text.size() > limit) return std::nullopt;
  }
  return text;
}

shell::Status replace_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path temp = path;
  temp += L".tmp";

  // CREATE_ALWAYS also empties a temporary file left by a run that ended
  // during its save.
  Handle file{CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return last_error_failure("CreateFileW");

  auto abandon = [&](shell::Status failure) {
    CloseHandle(file.release());
    DeleteFileW(temp.c_str());
    return failure;
  };
  while (!text.empty()) {
    DWORD chunk = text.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(text.size());
    DWORD n = 0;
    if (!WriteFile(file.h, text.data(), chunk, &n, nullptr)) return abandon(last_error_failure("WriteFile"));
    text.remove_prefix(n);
  }
  if (!FlushFileBuffers(file.h)) return abandon(last_error_failure("FlushFileBuffers"));
  if (!CloseHandle(file.release())) {
    shell::Status failure = last_error_failure("CloseHandle");
    DeleteFileW(temp.c_str());
    return failure;
  }
  constexpr DWORD move_flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  BOOL moved = MoveFileExW(temp.c_str(), path.c_str(), move_flags);
  // An empty folder in the file's place gives way; one that holds anything
  // is not ours to remove.
  if (!moved && (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES && RemoveDirectoryW(path.c_str()))
    moved = MoveFileExW(temp.c_str(), path.c_str(), move_flags);
  if (!moved) {
    shell::Status failure = last_error_failure("MoveFileExW");
    DeleteFileW(temp.c_str());
    return failure;
  }
  return shell::Status::success();
}

}  // namespace kelbrano::window_state
