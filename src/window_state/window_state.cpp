#include "window_state/window_state.h"

#include <array>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "window_state/state_file.h"
#include "window_state/window_state_io.h"

namespace kelbrano {

using window_state::StateMap;
using window_state::WindowRecord;
namespace state_flag = window_state::state_flag;

namespace {

// Whether any corner of the saved window rectangle lies on a monitor.
bool on_some_monitor(const WindowRecord& r, const std::vector<shell::Monitor>& monitors) {
  const int64_t left = r.x, top = r.y;
  const int64_t right = left + r.width, bottom = top + r.height;
  const std::array<std::pair<int64_t, int64_t>, 4> corners{
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const auto& m : monitors) {
    const int64_t mx = m.position.x, my = m.position.y;
    const int64_t mr = mx + m.size.width, mb = my + m.size.height;
    for (const auto& [px, py] : corners)
      if (mx <= px && px < mr && my <= py && py < mb) return true;
  }
  return false;
}

// A query that fails counts as "no".
bool yes(const shell::Result<bool>& answer) { return answer && *answer; }

// Whether the window is in an arrangement whose size and place are not the
// window's own and that the record does not keep either: full screen,
// maximised on one axis only, tiled against an edge. What the window
// system reports meanwhile is the arrangement's geometry, and the window
// returns to its own when it leaves it.
bool arranged(const shell::Window& window) { return yes(window.is_fullscreen()) || yes(window.is_tiled()); }

// Brings a record up to date from a live window. False when a query
// failed; what was stored before it stays. position_maximized: whether the
// record's position is that of a maximised window.
bool refresh(shell::Window& window, WindowRecord& record, uint32_t flags, bool& position_maximized) {
  auto maximized = window.is_maximized();
  if (!maximized) return false;
  auto minimized = window.is_minimized();
  if (!minimized) return false;
  if (flags & state_flag::maximized) record.maximized = *maximized;
  // A maximised window's geometry is the monitor's, and a minimised one's
  // is meaningless (Windows places it at -32000, -32000): keep the last.
  // So with an arrangement's: a window closed full screen or half
  // maximised comes back as it was before.
  if (*maximized || *minimized || arranged(window)) return true;
  if (flags & state_flag::size) {
    auto size = window.inner_size();
    if (!size) return false;
    if (size->width != 0 && size->height != 0) {
      record.width = size->width;
      record.height = size->height;
    }
  }
  if (flags & state_flag::position) {
    auto position = window.outer_position();
    if (!position) return false;
    record.x = position->x;
    record.y = position->y;
    position_maximized = false;
  }
  return true;
}

// Applies a saved record; stops at the first request that fails.
void apply(shell::Window& window, const WindowRecord& r, uint32_t flags) {
  if (flags & state_flag::position) {
    auto monitors = window.available_monitors();
    if (!monitors) return;
    if (on_some_monitor(r, *monitors)) {
      const shell::PhysicalPosition to =
          r.maximized ? shell::PhysicalPosition{r.prev_x, r.prev_y} : shell::PhysicalPosition{r.x, r.y};
      if (!window.set_outer_position(to)) return;
    }
  }
  if (flags & state_flag::size) {
    if (!window.set_inner_size({r.width, r.height})) return;
  }
  if ((flags & state_flag::maximized) && r.maximized) {
    if (!window.maximize()) return;
  }
}

// The record of a window as it is now; nullopt when a query fails.
std::optional<WindowRecord> capture(shell::Window& window, uint32_t flags) {
  WindowRecord r;
  if (flags & state_flag::size) {
    auto size = window.inner_size();
    if (!size) return std::nullopt;
    r.width = size->width;
    r.height = size->height;
  }
  if (flags & state_flag::position) {
    auto position = window.outer_position();
    if (!position) return std::nullopt;
    r.x = position->x;
    r.y = position->y;
  }
  if (flags & state_flag::maximized) {
    auto maximized = window.is_maximized();
    if (!maximized) return std::nullopt;
    r.maximized = *maximized;
  }
  return r;
}

// Reads {"flags": n} style arguments; nullopt when absent or not a set of
// aspects.
std::optional<uint32_t> flags_argument(const nlohmann::json& args) {
  auto it = args.find("flags");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  auto value = it->get<uint64_t>();
  if (value & ~uint64_t{state_flag::all}) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

void WindowState::RestoreLock::lock() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !held_; });
  held_ = true;
}

bool WindowState::RestoreLock::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

void WindowState::RestoreLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

WindowState::WindowState(WindowStateOptions options) : options_(std::move(options)) {}

std::string WindowState::key_of(std::string_view label) const {
  return options_.map_label ? options_.map_label(label) : std::string(label);
}

shell::Result<std::filesystem::path> WindowState::folder() const {
  if (options_.config_folder) return options_.config_folder();
  return shell::Result<std::filesystem::path>::failure("no folder for the window-state file");
}

bool WindowState::position_is_maximized(const std::string& key) const {
  return maximized_positions_.count(key) != 0;
}

void WindowState::set_position_is_maximized(const std::string& key, bool maximized) {
  if (maximized)
    maximized_positions_.insert(key);
  else
    maximized_positions_.erase(key);
}

StateMap WindowState::records() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

shell::Status WindowState::initialize(shell::App&) {
  StateMap loaded;
  if (auto dir = folder()) {
    if (auto text = window_state::read_file(*dir / options_.file_name)) {
      if (auto parsed = window_state::parse_state(*text)) loaded = std::move(*parsed);
    }
  }
  std::lock_guard lock(cache_mutex_);
  cache_ = std::move(loaded);
  maximized_positions_.clear();
  for (const auto& [key, record] : cache_)
    if (record.maximized) maximized_positions_.insert(key);
  return shell::Status::success();
}

void WindowState::restore(shell::Window& window, uint32_t flags) {
  const std::string key = key_of(window.label());
  std::lock_guard restoring(restore_lock_);
  std::lock_guard lock(cache_mutex_);
  auto it = cache_.find(key);
  if (it != cache_.end() && it->second != WindowRecord{}) {
    apply(window, it->second, flags);
  } else if (auto now = capture(window, flags)) {
    cache_[key] = *now;
    set_position_is_maximized(key, now->maximized);
  }
}

void WindowState::on_window_created(shell::App&, shell::Window& window) {
  if (options_.denylist.count(window.label())) return;
  if (!options_.skip_initial_state.count(window.label())) restore(window, options_.state_flags);
  std::lock_guard lock(cache_mutex_);
  cache_.try_emplace(key_of(window.label()));
}

void WindowState::on_window_event(shell::App&, shell::Window& window, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  if (event.kind != Kind::resized && event.kind != Kind::moved && event.kind != Kind::close_requested)
    return;
  if (options_.denylist.count(window.label())) return;
  const uint32_t flags = options_.state_flags;
  if (event.kind == Kind::resized && !(flags & state_flag::size)) return;
  if (event.kind == Kind::moved && !(flags & state_flag::position)) return;

  // The moves and resizes that a restore causes are not recorded.
  std::unique_lock restoring(restore_lock_, std::try_to_lock);
  if (!restoring.owns_lock()) return;

  const std::string key = key_of(window.label());
  switch (event.kind) {
    case Kind::resized: {
      if (yes(window.is_minimized()) || yes(window.is_maximized()) || arranged(window)) return;
      std::lock_guard lock(cache_mutex_);
      auto it = cache_.find(key);
      if (it == cache_.end()) return;
      it->second.width = event.size.width;
      it->second.height = event.size.height;
      return;
    }
    case Kind::moved: {
      if (yes(window.is_minimized()) || arranged(window)) return;
      const bool maximized = yes(window.is_maximized());
      std::lock_guard lock(cache_mutex_);
      auto it = cache_.find(key);
      if (it == cache_.end()) return;
      WindowRecord& r = it->second;
      if (!(maximized && position_is_maximized(key))) {
        r.prev_x = r.x;
        r.prev_y = r.y;
      }
      r.x = event.position.x;
      r.y = event.position.y;
      set_position_is_maximized(key, maximized);
      return;
    }
    default: {
      std::lock_guard lock(cache_mutex_);
      auto it = cache_.find(key);
      if (it == cache_.end()) return;
      bool position_maximized = position_is_maximized(key);
      (void)refresh(window, it->second, flags, position_maximized);
      set_position_is_maximized(key, position_maximized);
      return;
    }
  }
}

shell::Status WindowState::save(shell::App& app, uint32_t flags) {
  auto dir = folder();
  if (!dir) return dir.status();
  std::string text;
  {
    std::lock_guard lock(cache_mutex_);
    for (const auto& window : app.windows()) {
      if (options_.denylist.count(window->label())) continue;
      const std::string key = key_of(window->label());
      auto it = cache_.find(key);
      if (it == cache_.end()) continue;
      bool position_maximized = position_is_maximized(key);
      const bool refreshed = refresh(*window, it->second, flags, position_maximized);
      set_position_is_maximized(key, position_maximized);
      if (!refreshed) return shell::Status::failure("could not read the state of window " + window->label());
    }
    text = window_state::serialize_state(cache_);
    if (text.size() > window_state::max_file_size) {
      std::set<std::string, std::less<>> kept;
      for (const auto& label : options_.own_labels) kept.insert(key_of(label));
      for (const auto& window : app.windows()) kept.insert(key_of(window->label()));
      std::erase_if(cache_, [&](const auto& entry) { return kept.count(entry.first) == 0; });
      std::erase_if(maximized_positions_, [&](const auto& key) { return kept.count(key) == 0; });
      text = window_state::serialize_state(cache_);
    }
  }
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return shell::Status::failure("could not create the folder: " + error.message());
  return window_state::replace_file(*dir / options_.file_name, text);
}

void WindowState::on_exit(shell::App& app) { (void)save(app, options_.state_flags); }

std::optional<shell::CommandReply> WindowState::handle_command(shell::App& app, shell::Window&,
                                                               std::string_view command,
                                                               std::string_view args_json) {
  if (command == "filename") return shell::CommandReply::success(nlohmann::json(options_.file_name).dump());
  if (command != "save_window_state" && command != "restore_state") return std::nullopt;

  nlohmann::json args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) return shell::CommandReply::error("invalid arguments: expected an object");
  auto flags = flags_argument(args);
  if (!flags) return shell::CommandReply::error("invalid arguments: \"flags\" must be a set of state flags");

  if (command == "save_window_state") {
    auto saved = save(app, *flags);
    if (!saved) return shell::CommandReply::error(saved.message());
    return shell::CommandReply::success("null");
  }
  auto label = args.find("label");
  if (label == args.end() || !label->is_string())
    return shell::CommandReply::error("invalid arguments: \"label\" must be a string");
  const auto& name = label->get_ref<const std::string&>();
  auto window = app.window(name);
  if (!window) return shell::CommandReply::error("Couldn't find window with label: " + name);
  restore(*window, *flags);
  return shell::CommandReply::success("null");
}

}  // namespace kelbrano
