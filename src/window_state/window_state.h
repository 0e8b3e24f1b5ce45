#pragma once
// Window-state persistence: remembers each window's size, position and
// maximised state between runs in a JSON file of the application config
// folder. Loads the file when the shell initialises the extension, restores
// every window as it is created, follows its moves and resizes, and writes
// the file on the shell's exit event. No failure is reported to anyone.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "window_state/window_record.h"

namespace kelbrano {

struct WindowStateOptions {
  std::string file_name = ".window-state.json";
  // The aspects that are tracked and restored (window_state::state_flag).
  // The shell can neither query nor set decorations and full-screen state,
  // nor hide a window, so only size, position and maximised state have an
  // effect; the other members of a record keep the values they have.
  uint32_t state_flags = window_state::state_flag::size | window_state::state_flag::position |
                         window_state::state_flag::maximized;
  // Labels of windows that are neither restored nor tracked.
  std::set<std::string, std::less<>> denylist;
  // Labels of windows that are tracked but not restored when created.
  std::set<std::string, std::less<>> skip_initial_state;
  // Labels of the windows the program itself creates. When the text to
  // write would make a file larger than a start reads, the records of every
  // other label (left by other programs or builds) are dropped from it.
  std::set<std::string, std::less<>> own_labels;
  // Turns a window label into the key of its record; empty: the label is the key.
  std::function<std::string(std::string_view label)> map_label;
  // The folder of the file: the program gives the application config
  // folder. Empty: no folder, nothing is read or written.
  std::function<shell::Result<std::filesystem::path>()> config_folder;
};

class WindowState final : public shell::Extension {
 public:
  explicit WindowState(WindowStateOptions options = {});

  std::string_view name() const override { return "window-state"; }
  shell::Status initialize(shell::App& app) override;
  void on_window_created(shell::App& app, shell::Window& window) override;
  void on_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) override;
  void on_exit(shell::App& app) override;
  // "filename", "save_window_state" {"flags": n} and
  // "restore_state" {"label": "...", "flags": n}.
  std::optional<shell::CommandReply> handle_command(shell::App& app, shell::Window& window,
                                                    std::string_view command,
                                                    std::string_view args_json) override;

  // Refreshes the records of the open windows for these aspects and writes
  // the whole cache to the file.
  shell::Status save(shell::App& app, uint32_t flags);
  // Applies the window's saved record for these aspects, or records the
  // window as it is when there is none.
  void restore(shell::Window& window, uint32_t flags);

  const std::string& file_name() const { return options_.file_name; }
  // A copy of the state cache.
  window_state::StateMap records() const;

 private:
  // Held by a restore for its whole duration; the event handlers only try
  // it. Unlike std::mutex it may be tried by the thread that holds it,
  // which is where a window delivers the events its restore causes.
  class RestoreLock {
   public:
    void lock();
    bool try_lock();
    void unlock();

   private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
  };

  std::string key_of(std::string_view label) const;
  shell::Result<std::filesystem::path> folder() const;

  // Whether the record's "x", "y" were taken from a maximised window.
  bool position_is_maximized(const std::string& key) const;
  void set_position_is_maximized(const std::string& key, bool maximized);

  WindowStateOptions options_;
  RestoreLock restore_lock_;
  mutable std::mutex cache_mutex_;
  // Guarded by cache_mutex_.
  window_state::StateMap cache_;
  // Keys of the records whose "x", "y" were recorded while their window was
  // maximised. A move from such a position to another maximised one keeps
  // "prev_x", "prev_y": they hold where the window stood before it was
  // maximised. Window systems report more than one move for one maximise
  // (X11 window managers report one with the old frame extents first), and
  // they report the moves a restore causes only after it has ended.
  std::set<std::string, std::less<>> maximized_positions_;
};

}  // namespace kelbrano
