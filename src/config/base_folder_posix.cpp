#include "config/base_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelbrano::config {

namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path xdg_base_folder(const char* variable, const char* under_home) {
  if (const char* set = std::getenv(variable); set != nullptr && *set == '/') return set;
  std::filesystem::path home = home_folder();
  if (home.empty()) return {};
  return home / under_home;
}

}  // namespace kelbrano::config
