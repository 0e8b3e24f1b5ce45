// A small program around the real single-instance guard, for the
// two-process tests and the benchmark: a minimal application shell with an
// event loop of its own (poll() on POSIX, the Win32 message loop on Windows)
// and no windows.
//
//   si_probe <identifier> <log-file> [--serve-ms N] [--quit-after K]
//            [--spawn-child] [more arguments...]
//
// Lines appended to the log file, each written whole:
//   first <pid>                     initialisation returned: this is the first instance
//   activation <id>\t<token>        the next message came with a startup id or token
//   message <cwd>\t<arg>\t<arg>...  a launch message reached the handler
//                                   ("\\", "\t" and "\n" escaped with a backslash)
//   exit <status> <pid>             the process ends through exit_process
//   child <pid>                     the process left behind by --spawn-child
// The first instance serves for N ms (default 20000), or until it has had K
// messages, then ends with exit_process(0). --spawn-child (POSIX) starts a
// child process that outlives this one, to show that it inherits nothing of
// the guard.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "single_instance/launch_message.h"
#include "text/utf8.h"
#include "single_instance/single_instance.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string log_path;

void log_line(std::string line) {
  line += '\n';
#ifdef _WIN32
  std::u16string wide = text::utf16_from_utf8(log_path);
  std::wstring name(wide.begin(), wide.end());
  HANDLE f = CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(f);
#else
  int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
#endif
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

long own_pid() {
#ifdef _WIN32
  return long(GetCurrentProcessId());
#else
  return long(::getpid());
#endif
}

class ProbeApp final : public shell::App {
 public:
  shell::PackagedConfig ctx;
  std::vector<std::unique_ptr<shell::Extension>> registered;

  const shell::PackagedConfig& config() const override { return ctx; }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return {}; }
  shell::Result<std::shared_ptr<shell::Window>> create_window(shell::WindowOptions) override {
    return shell::Result<std::shared_ptr<shell::Window>>::failure("no windows here");
  }
  const std::vector<std::unique_ptr<shell::Extension>>& extensions() const override { return registered; }
  [[noreturn]] void exit_process(int status) override {
    for (auto& e : registered) e->cleanup();
    log_line("exit " + std::to_string(status) + " " + std::to_string(own_pid()));
    std::fflush(nullptr);
    std::_Exit(status);
  }

#ifdef _WIN32
  shell::Status watch_readable(int, std::function<bool()>) override {
    return shell::Status::failure("no descriptors to watch on Windows");
  }
  void run_until(Clock::time_point deadline, const int& messages, int quit_after) {
    while (Clock::now() < deadline && (quit_after <= 0 || messages < quit_after)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left > 0 ? left : 0), QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }
#else
  struct Watch {
    int fd;
    std::function<bool()> on_ready;
  };
  std::vector<Watch> watches;

  shell::Status watch_readable(int fd, std::function<bool()> on_ready) override {
    watches.push_back({fd, std::move(on_ready)});
    return shell::Status::success();
  }
  void run_until(Clock::time_point deadline, const int& messages, int quit_after) {
    while (Clock::now() < deadline && (quit_after <= 0 || messages < quit_after)) {
      std::vector<pollfd> fds;
      for (auto& w : watches) fds.push_back({w.fd, POLLIN, 0});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      int r = ::poll(fds.data(), fds.size(), int(left > 0 ? left : 0));
      if (r <= 0) continue;
      // Callbacks may add watches; those are polled from the next round on.
      std::vector<Watch> current = std::move(watches);
      watches.clear();
      std::vector<Watch> kept;
      for (size_t i = 0; i < current.size(); ++i) {
        if (i < fds.size() && fds[i].revents != 0) {
          if (current[i].on_ready()) kept.push_back(std::move(current[i]));
        } else {
          kept.push_back(std::move(current[i]));
        }
      }
      for (auto& w : watches) kept.push_back(std::move(w));
      watches = std::move(kept);
    }
  }
#endif
};

#ifndef _WIN32
void spawn_child() {
  pid_t pid = ::fork();
  if (pid > 0) log_line("child " + std::to_string(pid));
  if (pid == 0) {
    // Outlives this process; a guard that leaked its descriptors into it
    // would keep the lock and the socket past this process's end.
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: si_probe <identifier> <log-file> [options] [arguments...]\n");
    return 2;
  }
  const std::string identifier = argv[1];
  log_path = argv[2];
  long serve_ms = 20000;
  int quit_after = 0;
  bool child = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve-ms") == 0 && i + 1 < argc) serve_ms = std::atol(argv[++i]);
    else if (std::strcmp(argv[i], "--quit-after") == 0 && i + 1 < argc) quit_after = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--spawn-child") == 0) child = true;
  }

  ProbeApp app;
  app.ctx.identifier = identifier;
  int messages = 0;
  app.registered.push_back(std::make_unique<kelbrano::SingleInstance>(
      identifier, [&messages](shell::App&, std::vector<std::string> args, std::string cwd,
                              shell::Activation activation) {
        if (!activation.empty())
          log_line("activation " + escape(activation.startup_id) + "\t" + escape(activation.activation_token));
        std::string line = "message " + escape(cwd);
        for (const auto& a : args) line += "\t" + escape(a);
        log_line(line);
        ++messages;
      }));
  for (auto& e : app.registered) {
    auto status = e->initialize(app);
    if (!status) {
      std::fprintf(stderr, "initialize failed: %s\n", status.message().c_str());
      return 1;
    }
  }
  log_line("first " + std::to_string(own_pid()));
#ifndef _WIN32
  if (child) spawn_child();
#else
  (void)child;
#endif
  app.run_until(Clock::now() + std::chrono::milliseconds(serve_ms), messages, quit_after);
  app.exit_process(0);
}
