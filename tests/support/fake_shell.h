#pragma once
// A test double of the application shell for the code that only looks
// windows up and asks things of them (the bridge, the second-launch
// handler, the policies): windows are plain records whose queries answer
// from their fields, whose requests change them and are logged, and any of
// which can be made to fail. It has no lifecycle: tests of start-up, window
// creation, events and the end of the process run the real one on the null
// backend (shell/null/null_backend.h).

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace fake {

// Thrown by FakeApp::exit_process so that a test can catch the process end.
struct ProcessExit {
  int status;
};

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // State the queries answer from.
  shell::PhysicalSize size{1280, 800};
  shell::PhysicalPosition position{100, 100};
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  double scale = 1.0;
  std::string title_text = "Kelbrano";
  std::string url = "kelbrano://localhost/index.html";
  std::vector<shell::Monitor> monitors{{"primary", {0, 0}, {1920, 1080}, 1.0}};
  shell::WindowOptions options;  // as created

  // Names of queries and requests that fail ("inner_size", "maximize", ...).
  std::set<std::string> failing;
  // Every request made, in order: "set_outer_position 10,20", "maximize", ...
  std::vector<std::string> log;
  // Called after each successful request; lets a test feed events back.
  std::function<void(const std::string&)> on_request;

  const std::string& label() const override { return label_; }
  shell::Result<shell::PhysicalSize> inner_size() const override { return answer("inner_size", size); }
  shell::Result<shell::PhysicalPosition> outer_position() const override {
    return answer("outer_position", position);
  }
  shell::Result<bool> is_maximized() const override { return answer("is_maximized", maximized); }
  shell::Result<bool> is_minimized() const override { return answer("is_minimized", minimized); }
  shell::Result<bool> is_visible() const override { return answer("is_visible", visible); }
  shell::Result<std::vector<shell::Monitor>> available_monitors() const override {
    return answer("available_monitors", monitors);
  }
  shell::Result<double> scale_factor() const override { return answer("scale_factor", scale); }
  shell::Result<std::string> title() const override { return answer("title", title_text); }
  shell::Result<std::string> current_url() const override { return answer("current_url", url); }

  shell::Status set_outer_position(shell::PhysicalPosition p) override {
    return request("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y),
                   "set_outer_position", [&] { position = p; });
  }
  shell::Status set_inner_size(shell::PhysicalSize s) override {
    return request("set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height),
                   "set_inner_size", [&] { size = s; });
  }
  shell::Status maximize() override {
    return request("maximize", "maximize", [&] { maximized = true; });
  }
  shell::Status unminimize() override {
    return request("unminimize", "unminimize", [&] { minimized = false; });
  }
  shell::Status show() override {
    return request("show", "show", [&] { visible = true; });
  }
  shell::Status set_focus() override { return request("set_focus", "set_focus", [] {}); }
  shell::Status close() override { return request("close", "close", [] {}); }

 private:
  template <class T>
  shell::Result<T> answer(const char* name, const T& value) const {
    if (failing.count(name)) return shell::Result<T>::failure(std::string(name) + " failed");
    return value;
  }
  template <class F>
  shell::Status request(std::string entry, const char* name, F apply) {
    log.push_back(entry);
    if (failing.count(name)) return shell::Status::failure(std::string(name) + " failed");
    apply();
    if (on_request) on_request(entry);
    return shell::Status::success();
  }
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
