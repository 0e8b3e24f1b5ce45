#include "config/capability.h"

#include <array>
#include <string_view>

namespace kelbrano::config {

namespace {

struct Group {
  std::string_view name;
  std::initializer_list<std::string_view> commands;
};

// The core default permission set, by command group.
const std::array<Group, 9>& core_default_set() {
  static const std::array<Group, 9> groups{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  }};
  return groups;
}

}  // namespace

shell::CommandAcl permitted_commands() {
  shell::CommandAcl acl;
  const shell::Grant main_window_local{shell::PageOriginKind::local, {}, {"main"}, {}, std::nullopt};
  for (const auto& group : core_default_set())
    for (std::string_view command : group.commands)
      acl.allowed["plugin:" + std::string(group.name) + "|" + std::string(command)] = {main_window_local};
  return acl;
}

}  // namespace kelbrano::config
