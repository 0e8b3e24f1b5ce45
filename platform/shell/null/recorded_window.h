#pragma once
// The window operations of an in-memory window: queries answer from plain
// fields, requests change them and are logged, and any of them can be made
// to fail. The null backend's windows and the test double of a program's
// window (tests/support/fake_shell.h) are both made of it.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::null {

// Base is WindowOperations or one of its interfaces (Window, NativeWindow).
template <class Base>
class RecordedWindow : public Base {
 public:
  // State the queries answer from.
  PhysicalSize size{1280, 800};
  PhysicalPosition position{100, 100};
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool tiled = false;  // maximised on one axis, or tiled against an edge
  bool visible = false;
  double scale = 1.0;
  std::string url;  // the address the view shows
  std::vector<Monitor> monitors{{"primary", {0, 0}, {1920, 1080}, 1.0}};
  // Names of queries and requests that fail ("inner_size", "maximize", ...).
  std::set<std::string> failing;
  // Every request made, in order: "set_outer_position 10,20", "maximize", ...
  std::vector<std::string> log;
  // Called after each successful request; lets a caller feed events back.
  std::function<void(const std::string&)> on_request;

  Result<PhysicalSize> inner_size() const override { return answer("inner_size", size); }
  Result<PhysicalPosition> outer_position() const override { return answer("outer_position", position); }
  Result<bool> is_maximized() const override { return answer("is_maximized", maximized); }
  Result<bool> is_minimized() const override { return answer("is_minimized", minimized); }
  Result<bool> is_fullscreen() const override { return answer("is_fullscreen", fullscreen); }
  Result<bool> is_tiled() const override { return answer("is_tiled", tiled); }
  Result<bool> is_visible() const override { return answer("is_visible", visible); }
  Result<std::vector<Monitor>> available_monitors() const override {
    return answer("available_monitors", monitors);
  }
  Result<double> scale_factor() const override { return answer("scale_factor", scale); }
  Result<std::string> current_url() const override { return answer("current_url", url); }

  Status set_outer_position(PhysicalPosition p) override {
    return request("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y), "set_outer_position",
                   [&] { position = p; });
  }
  Status set_inner_size(PhysicalSize s) override {
    return request("set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height), "set_inner_size",
                   [&] { size = s; });
  }
  Status maximize() override { return request("maximize", "maximize", [&] { maximized = true; }); }
  Status unminimize() override { return request("unminimize", "unminimize", [&] { minimized = false; }); }
  Status show() override { return request("show", "show", [&] { visible = true; }); }
  Status set_focus() override { return request("set_focus", "set_focus", [] {}); }
  Status close() override { return request("close", "close", [this] { closed(); }); }

 protected:
  // What a close does once it is logged and has not been made to fail.
  virtual void closed() {}

  template <class T>
  Result<T> answer(const char* name, const T& value) const {
    if (failing.count(name)) return Result<T>::failure(std::string(name) + " failed");
    return value;
  }
  template <class F>
  Status request(std::string entry, const char* name, F apply) {
    log.push_back(entry);
    if (failing.count(name)) return Status::failure(std::string(name) + " failed");
    apply();
    if (on_request) on_request(entry);
    return Status::success();
  }
};

}  // namespace shell::null
