// A program run by shell_test: builds the Win32 shell with two logging
// extensions and runs its loop, so that the test can watch the end of the
// process. Each line it prints is one thing the shell did.
//
//   shell_lifecycle close | fail | exit_process | bad_extension

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/win32/win32_backend.h"

namespace {

std::string g_mode;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class Logger final : public shell::Extension {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  shell::Status initialize(shell::App&) override {
    say("initialize " + name_);
    if (g_mode == "bad_extension" && name_ == "B") return shell::Status::failure("not today");
    return shell::Status::success();
  }
  void on_window_created(shell::App& app, shell::Window&) override {
    say("created " + name_);
    if (g_mode == "exit_process") app.exit_process(7);
  }
  void on_window_event(shell::App&, shell::Window&, const shell::WindowEvent& e) override {
    if (e.kind == shell::WindowEventKind::close_requested) say("close_requested " + name_);
    if (e.kind == shell::WindowEventKind::destroyed) say("destroyed " + name_);
  }
  void on_exit(shell::App&) override { say("exit " + name_); }
  void cleanup() override { say("cleanup " + name_); }

 private:
  std::string name_;
};

}  // namespace

int main(int argc, char** argv) {
  g_mode = argc > 1 ? argv[1] : "";
  shell::ProgramParts parts;
  parts.extensions.push_back(std::make_unique<Logger>("A"));
  parts.extensions.push_back(std::make_unique<Logger>("B"));
  int setups = 0;
  parts.setup = [&setups](shell::App& app) -> shell::Status {
    say("setup");
    if (++setups > 1) say("setup ran twice");
    if (g_mode == "fail") return shell::Status::failure("no window today");
    shell::WindowOptions options;
    options.label = "main";
    options.inner_size = {400, 300};
    auto window = app.create_window(std::move(options));
    if (!window) return window.status();
    return (*window)->close();
  };

  // The Win32 platform as the program has it, with windows without a web view.
  shell::CorePlatform platform(shell::win32::native_parts({}));
  auto application = platform.build(std::move(parts), shell::PackagedConfig{});
  if (!application) {
    say("build failed: " + application.message());
    return 5;
  }
  (*application)->run([](const shell::Status& status) {
    say("setup failed: " + status.message());
    std::_Exit(3);
  });
}
