#pragma once
// A test double of the application shell for the code that only looks
// windows up and asks things of them (the bridge, the second-launch
// handler, the policies): windows are plain records whose queries answer
// from their fields, whose requests change them and are logged, and any of
// which can be made to fail. It has no lifecycle: tests of start-up, window
// creation, events and the end of the process run the real one on the null
// backend (shell/null/null_backend.h).

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/null/recorded_window.h"
#include "shell/shell.h"

namespace fake {

// Thrown by FakeApp::exit_process so that a test can catch the process end.
struct ProcessExit {
  int status;
};

class FakeWindow : public shell::null::RecordedWindow<shell::Window> {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {
    visible = true;
    url = "kelbrano://localhost/index.html";
  }

  std::string title_text = "Kelbrano";
  shell::WindowOptions options;  // as created

  const std::string& label() const override { return label_; }
  shell::Result<std::string> title() const override { return answer("title", title_text); }

 private:
  std::string label_;
};

class FakeApp : public shell::App {
 public:
  shell::PackagedConfig ctx;
  std::vector<std::unique_ptr<shell::Extension>> registered;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> open_windows;

  const shell::PackagedConfig& config() const override { return ctx; }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    auto it = open_windows.find(label);
    return it == open_windows.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<shell::Window>> windows() override {
    std::vector<std::shared_ptr<shell::Window>> all;
    for (auto& [_, w] : open_windows) all.push_back(w);
    return all;
  }
  shell::Result<std::shared_ptr<shell::Window>> create_window(shell::WindowOptions) override {
    return shell::Result<std::shared_ptr<shell::Window>>::failure("the test double makes no windows");
  }
  const std::vector<std::unique_ptr<shell::Extension>>& extensions() const override { return registered; }
  [[noreturn]] void exit_process(int status) override { throw ProcessExit{status}; }
  shell::Status watch_readable(int, std::function<bool()>) override {
    return shell::Status::failure("the test double watches no descriptors");
  }
};

}  // namespace fake
