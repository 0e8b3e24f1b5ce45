#include "shell/core_commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "shell/version.h"

namespace shell {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> core_groups{"app",  "event", "image",   "menu",  "path",
                                                      "resources", "tray", "webview", "window"};

CommandReply not_found(std::string_view command) {
  return CommandReply::error("Command " + std::string(command) + " not found");
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json to_json(const PhysicalSize& s) { return {{"width", s.width}, {"height", s.height}}; }
json to_json(const PhysicalPosition& p) { return {{"x", p.x}, {"y", p.y}}; }
json to_json(bool b) { return b; }
json to_json(double d) { return d; }
json to_json(const std::string& s) { return s; }

template <class T>
CommandReply answer(const Result<T>& result) {
  if (!result) return CommandReply::error(result.message());
  return CommandReply::success(dump(to_json(*result)));
}

CommandReply app_command(App& app, std::string_view command) {
  const PackagedConfig& config = app.config();
  if (command == "name") return CommandReply::success(dump(config.package.name));
  if (command == "version") return CommandReply::success(dump(config.package.version));
  if (command == "identifier") return CommandReply::success(dump(config.identifier));
  if (command == "shell_version") return CommandReply::success(dump(std::string(shell_version)));
  return not_found(command);
}

CommandReply window_command(App& app, std::string_view label, std::string_view command) {
  std::shared_ptr<Window> window = app.window(label);
  if (!window) return CommandReply::error("window " + std::string(label) + " not found");
  const Window& w = *window;
  if (command == "title") return answer(w.title());
  if (command == "inner_size") return answer(w.inner_size());
  if (command == "outer_size") return answer(w.outer_size());
  if (command == "inner_position") return answer(w.inner_position());
  if (command == "outer_position") return answer(w.outer_position());
  if (command == "is_maximized") return answer(w.is_maximized());
  if (command == "is_minimized") return answer(w.is_minimized());
  if (command == "is_visible") return answer(w.is_visible());
  if (command == "scale_factor") return answer(w.scale_factor());
  return not_found(command);
}

}  // namespace

bool is_core_group(std::string_view group) {
  for (std::string_view g : core_groups)
    if (g == group) return true;
  return false;
}

CommandReply run_core_command(App& app, std::string_view window_label, std::string_view group,
                              std::string_view command) {
  if (group == "app") return app_command(app, command);
  if (group == "window") return window_command(app, window_label, command);
  return not_found(command);
}

}  // namespace shell
