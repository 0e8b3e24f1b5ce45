/*
 * Wraps one child process behind the same interface on Windows and POSIX. A Launch describes the
 * program, and start turns it into a Process, whose destructor kills a child that is still
 * running. The state is a handle and an optional exit status: running() looks at those two alone,
 * while poll(), driven by wait_for, asks the system and fills in the status. So after kill(), or
 * to notice a child that ended by itself, a caller has to go through wait_for.
 */
#pragma once
// Starting, waiting for and killing child processes in the two-process tests.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "single_instance/launch_message.h"
#include "text/utf8.h"
#else
#include <signal.h>
#include <sys/types.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;
#endif

namespace si_test {

// The path, in UTF-8, of a program built in the running program's folder.
inline std::string sibling_program(const std::string& name) {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  // GetModuleFileNameW returns the length without the final NUL, and the resize cuts the buffer
  // down to it.
  self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  const auto path = (std::filesystem::path(self).parent_path() / (name + ".exe")).u8string();
#else
  const auto path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).u8string();
#endif
  return std::string(path.begin(), path.end());
}

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the program
  std::string cwd;                // empty: the caller's
#ifndef _WIN32
  // Variables to set ("NAME=value") or, given as "NAME", to remove.
  std::vector<std::string> env;
  std::optional<std::pair<uid_t, gid_t>> user;  // run as this user
#endif
};

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& o) noexcept { *this = std::move(o); }
  Process& operator=(Process&& o) noexcept {
    // Swapping leaves the child held before in the moved-from object, whose destructor then deals
    // with it.
    std::swap(handle_, o.handle_);
    std::swap(status_, o.status_);
    return *this;
  }
  ~Process() {
    if (running()) {
      kill();
      // On POSIX a killed child stays a zombie until it is waited for; the limit keeps a test from
      // hanging here.
      wait_for(std::chrono::seconds(5));
    }
  }

  static Process start(const Launch& launch);

  bool started() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    // fork gives -1 on failure and a fresh Process holds 0, so neither counts as started.
    return handle_ > 0;
#endif
  }
  bool running() const { return started() && !status_; }

  // The exit status, or nullopt when the process has not ended in time.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      poll();
      // The deadline is tested after a poll, so a limit of 0 still looks at the child once.
      if (status_ || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
  }

  void kill();

  long pid() const {
#ifdef _WIN32
    return started() ? long(GetProcessId(handle_)) : 0;
#else
    return long(handle_);
#endif
  }

 private:
  void poll();
#ifdef _WIN32
  HANDLE handle_ = nullptr;
#else
  pid_t handle_ = 0;
#endif
  std::optional<int> status_;
};

#ifdef _WIN32

inline std::wstring widen(const std::string& s) {
  auto u = text::utf16_from_utf8(s);
  return std::wstring(u.begin(), u.end());
}

// Quotes one argument the way CommandLineToArgvW reads it back.
inline std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: one in front gives 1
    // * 2 + 1 = 3.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Doubled so that the last one does not escape the closing quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

inline Process Process::start(const Launch& launch) {
  std::wstring line;
  for (const auto& a : launch.argv) {
    if (!line.empty()) line += L' ';
    line += quote_argument(widen(a));
  }
  std::wstring cwd = widen(launch.cwd);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  Process p;
  // CreateProcessW may write to the command line, so it gets the string's own buffer. With no
  // application name given, the first argument names the program.
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    p.handle_ = pi.hProcess;
  }
  return p;
}

inline void Process::poll() {
  if (!running()) return;
  if (WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    status_ = int(code);
  }
}

inline void Process::kill() {
  // 137 is also what the POSIX poll reports for SIGKILL, 128 + 9, so a killed child looks the same
  // on both platforms.
  if (running()) TerminateProcess(handle_, 137);
}

#else

inline Process Process::start(const Launch& launch) {
  // Everything the child needs is made before fork.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& change : launch.env) {
      std::string name = change.substr(0, change.find('='));
      // The "=" takes part in the comparison, so a change to HOME leaves HOMEPATH alone.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& change : launch.env)
    if (change.find('=') != std::string::npos) env_strings.push_back(change);
  std::vector<char*> envp;
  // The pointers lead into env_strings, which must not change from here until execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launch.argv;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  Process p;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
    if (launch.user) {
      // Groups and gid come first, since after setuid the process may no longer have the right to
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(launch.user->second) != 0 ||
          ::setuid(launch.user->first) != 0)
        ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  p.handle_ = pid;
  return p;
}

inline void Process::poll() {
  if (!running()) return;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, and status_ stays empty.
  if (::waitpid(handle_, &status, WNOHANG) == handle_)
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void Process::kill() {
  // running() keeps 0 and -1 away from kill, where they would address many processes at once, and
  // also a pid already waited for, which the system may have given to another process.
  if (running()) ::kill(handle_, SIGKILL);
}

#endif

}  // namespace si_test
