// The window-state extension in the shell's real lifecycle on the null
// backend, with its file in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "shell/null/null_backend.h"
#include "temp_folder.h"
#include "window_state/state_file.h"
#include "window_state/window_state.h"
#include "window_state/window_state_io.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace ws = kelbrano::window_state;
using ws::WindowRecord;
using Log = std::vector<std::string>;

namespace {

shell::WindowEvent moved(int32_t x, int32_t y) { return {shell::WindowEventKind::moved, {}, {x, y}}; }
shell::WindowEvent resized(uint32_t w, uint32_t h) { return {shell::WindowEventKind::resized, {w, h}, {}}; }

std::string file_of(const ws::StateMap& map) { return ws::serialize_state(map); }

class WindowStateTest : public ::testing::Test {
 protected:
  TempFolder temp;
  // Below two folders that do not exist yet, one of them with a name that
  // only a Unicode file interface can spell.
  std::filesystem::path folder = temp.path() / u8"config \u00e9\u2713" / "com.kelbrano.desktop.test";
  std::filesystem::path file = folder / ".window-state.json";
  std::unique_ptr<shell::Core> core;
  shell::null::NullBackend* backend = nullptr;
  kelbrano::WindowState* state = nullptr;

  // One run of the program up to the shell's initialisation of the extension.
  void start(kelbrano::WindowStateOptions options = {}) {
    if (!options.config_folder)
      options.config_folder = [this] { return shell::Result<std::filesystem::path>(folder); };
    core.reset();
    auto extension = std::make_unique<kelbrano::WindowState>(std::move(options));
    state = extension.get();
    shell::ProgramParts parts;
    parts.extensions.push_back(std::move(extension));
    auto started = shell::null::start(std::move(parts));
    ASSERT_TRUE(started) << started.message();
    core = std::move(started->core);
    backend = started->backend;
  }

  // As the shell creates a window: it exists with its initial geometry, set
  // up by `before`, then the extensions are told.
  shell::null::NullWindow& create(const std::string& label = "main",
                                  const std::function<void(shell::null::NullWindow&)>& before = {}) {
    backend->on_create = [before](shell::null::NullWindow& w) {
      w.size = {1280, 800};
      if (before) before(w);
    };
    shell::WindowOptions options;
    options.label = label;
    auto created = core->create_window(std::move(options));
    EXPECT_TRUE(created) << created.message();
    return *backend->window(label);
  }

  // The user closes the window; when it was the last, the run ends: the
  // exit event, the clean-up, status 0.
  void close_and_exit(const std::string& label) {
    if (auto* window = backend->window(label)) window->close_by_user();
    EXPECT_EQ(shell::null::run(*core), 0);
  }

  WindowRecord record(const std::string& key = "main") {
    auto all = state->records();
    auto it = all.find(key);
    EXPECT_NE(it, all.end()) << key;
    return it == all.end() ? WindowRecord{} : it->second;
  }

  std::string file_text() { return read_text(file).value_or("<no file>"); }
};

TEST_F(WindowStateTest, FirstStartRecordsTheWindowAsCreatedAndWritesItAtExit) {
  start();
  auto& w = create("main", [](shell::null::NullWindow& w) {
    w.size = {1280, 800};
    w.position = {320, 140};
  });
  EXPECT_EQ(w.log, Log{});
  EXPECT_FALSE(std::filesystem::exists(folder));  // created only when the file is written

  close_and_exit("main");
  EXPECT_EQ(file_text(), file_of({{"main", {1280, 800, 320, 140, 0, 0, false, true, true, false}}}));
  EXPECT_FALSE(std::filesystem::exists(folder / ".window-state.json.tmp"));
}

TEST_F(WindowStateTest, AWindowThatCannotBeReadAtCreationIsStillFollowed) {
  start();
  auto& w = create("main", [](shell::null::NullWindow& w) { w.failing = {"outer_position"}; });
  EXPECT_EQ(record(), WindowRecord{});
  w.failing.clear();
  w.position = {70, 80};
  w.report(moved(70, 80));
  w.report(resized(900, 600));
  EXPECT_EQ(record(), (WindowRecord{900, 600, 70, 80, 0, 0}));
}

TEST_F(WindowStateTest, RestoreOnMonitorLayouts) {
  const shell::Monitor primary{"primary", {0, 0}, {1920, 1080}, 1.0};
  const shell::Monitor left{"left", {-1920, 0}, {1920, 1080}, 1.0};
  const shell::Monitor above{"above", {0, -1080}, {1920, 1080}, 1.0};
  struct Case {
    std::string what;
    std::vector<shell::Monitor> monitors;
    WindowRecord saved;
    Log expected;
  };
  const std::vector<Case> cases = {
      {"primary only",
       {primary},
       {1000, 700, 200, 150, 100, 100, false, true, true, false},
       {"set_outer_position 200,150", "set_inner_size 1000x700"}},
      {"on a monitor to the left, at negative x",
       {primary, left},
       {1000, 700, -1500, 100, 0, 0, false, true, true, false},
       {"set_outer_position -1500,100", "set_inner_size 1000x700"}},
      {"on a monitor above, at negative y",
       {above, primary},
       {1000, 700, 100, -900, 0, 0, false, true, true, false},
       {"set_outer_position 100,-900", "set_inner_size 1000x700"}},
      {"the monitor to the left removed: entirely off-screen",
       {primary},
       {1000, 700, -1500, 100, 0, 0, false, true, true, false},
       {"set_inner_size 1000x700"}},
      {"off-screen and maximised: size and maximised state only",
       {primary},
       {1000, 700, -3000, 0, -2800, 50, true, true, true, false},
       {"set_inner_size 1000x700", "maximize"}},
      {"only the right-hand corners on the monitor",
       {primary},
       {100, 50, -100, 10, 0, 0, false, true, true, false},
       {"set_outer_position -100,10", "set_inner_size 100x50"}},
      {"only the bottom-right corner on the monitor",
       {primary},
       {500, 400, -500, -400, 0, 0, false, true, true, false},
       {"set_outer_position -500,-400", "set_inner_size 500x400"}},
      {"left edge on the monitor's right edge is off it",
       {primary},
       {500, 400, 1920, 0, 0, 0, false, true, true, false},
       {"set_inner_size 500x400"}},
      {"top edge on the monitor's bottom edge is off it",
       {primary},
       {500, 400, 0, 1080, 0, 0, false, true, true, false},
       {"set_inner_size 500x400"}},
      {"maximised: placed where it stood before it was maximised",
       {primary},
       {1000, 700, -8, -8, 300, 200, true, true, true, false},
       {"set_outer_position 300,200", "set_inner_size 1000x700", "maximize"}},
      {"no monitors at all", {}, {1000, 700, 0, 0, 0, 0, false, true, true, false}, {"set_inner_size 1000x700"}},
  };
  for (const auto& c : cases) {
    write_text(file, file_of({{"main", c.saved}}));
    start();
    auto& w = create("main", [&](shell::null::NullWindow& w) { w.monitors = c.monitors; });
    EXPECT_EQ(w.log, c.expected) << c.what;
    EXPECT_EQ(record(), c.saved) << c.what;
  }
}

TEST_F(WindowStateTest, RestoreStopsAtTheFirstFailingRequest) {
  const WindowRecord saved{1000, 700, -8, -8, 300, 200, true, true, true, false};
  struct Case {
    std::string failing;
    Log expected;
  };
  const std::vector<Case> cases = {
      {"available_monitors", {}},
      {"set_outer_position", {"set_outer_position 300,200"}},
      {"set_inner_size", {"set_outer_position 300,200", "set_inner_size 1000x700"}},
      {"maximize", {"set_outer_position 300,200", "set_inner_size 1000x700", "maximize"}},
  };
  for (const auto& c : cases) {
    write_text(file, file_of({{"main", saved}}));
    start();
    auto& w = create("main", [&](shell::null::NullWindow& w) { w.failing = {c.failing}; });
    EXPECT_EQ(w.log, c.expected) << c.failing;
    EXPECT_EQ(record(), saved) << c.failing;
  }
}

TEST_F(WindowStateTest, MovesAndResizesCausedByTheRestoreAreNotRecorded) {
  const WindowRecord saved{1000, 700, -8, -8, 300, 200, true, false, true, false};
  write_text(file, file_of({{"main", saved}}));
  start();
  // The null window system reports each move and resize of the restore,
  // and the maximised window's place in the work area.
  auto& w = create("main");
  EXPECT_EQ(w.log, (Log{"set_outer_position 300,200", "set_inner_size 1000x700", "maximize"}));
  EXPECT_EQ(w.position, (shell::PhysicalPosition{0, 0}));
  EXPECT_EQ(record(), saved);

  // Once the restore is over, moves are recorded again.
  w.report(moved(0, 0));
  EXPECT_EQ(record(), (WindowRecord{1000, 700, 0, 0, 300, 200, true, false, true, false}));
}

TEST_F(WindowStateTest, WindowEvents) {
  struct Case {
    std::string what;
    bool maximized, minimized;
    std::set<std::string> failing;
    shell::WindowEvent event;
    WindowRecord expected;
  };
  // The window was created at 100,100 with 1280x800 and so recorded.
  const std::vector<Case> cases = {
      {"resized", false, false, {}, resized(900, 600), {900, 600, 100, 100, 0, 0}},
      {"resized while maximised", true, false, {}, resized(1920, 1050), {1280, 800, 100, 100, 0, 0}},
      {"resized while minimised", false, true, {}, resized(0, 0), {1280, 800, 100, 100, 0, 0}},
      {"resized, minimised query failing", false, false, {"is_minimized"}, resized(900, 600),
       {900, 600, 100, 100, 0, 0}},
      {"resized, maximised query failing", true, false, {"is_maximized"}, resized(900, 600),
       {900, 600, 100, 100, 0, 0}},
      {"moved", false, false, {}, moved(-40, 30), {1280, 800, -40, 30, 100, 100}},
      {"moved while maximised", true, false, {}, moved(-8, -8), {1280, 800, -8, -8, 100, 100}},
      {"moved while minimised (Windows: -32000)", false, true, {}, moved(-32000, -32000),
       {1280, 800, 100, 100, 0, 0}},
      {"moved, minimised query failing", false, true, {"is_minimized"}, moved(5, 6),
       {1280, 800, 5, 6, 100, 100}},
      {"close requested", false, false, {}, {shell::WindowEventKind::close_requested, {1, 1}, {1, 1}}, {1280, 800, 100, 100, 0, 0}},
  };
  for (const auto& c : cases) {
    start();
    auto& w = create("main", [](shell::null::NullWindow& w) {
      w.size = {1280, 800};
      w.position = {100, 100};
    });
    w.maximized = c.maximized;
    w.minimized = c.minimized;
    w.failing = c.failing;
    w.report(c.event);
    EXPECT_EQ(record(), c.expected) << c.what;
  }

  // A window that has no record (never reported as created) changes nothing.
  start();
  fake::FakeWindow stranger("stranger");
  state->on_window_event(*core, stranger, moved(1, 2));
  state->on_window_event(*core, stranger, resized(3, 4));
  state->on_window_event(*core, stranger, {shell::WindowEventKind::close_requested, {}, {}});
  EXPECT_TRUE(state->records().empty());
}

TEST_F(WindowStateTest, ClosedMinimisedReopensWithTheGeometryFromBefore) {
  write_text(file, file_of({{"main", {1000, 700, 200, 150, 180, 120, false, true, true, false}}}));
  start();
  auto& w = create();
  // Minimised as on Windows: the window reports -32000, -32000 and 0x0.
  w.minimized = true;
  w.position = {-32000, -32000};
  w.size = {0, 0};
  w.report(moved(-32000, -32000));
  w.report(resized(0, 0));
  close_and_exit("main");

  const std::string text = file_text();
  EXPECT_EQ(text.find("-32000"), std::string::npos) << text;
  EXPECT_EQ(text, file_of({{"main", {1000, 700, 200, 150, 180, 120, false, true, true, false}}}));

  start();
  EXPECT_EQ(create().log, (Log{"set_outer_position 200,150", "set_inner_size 1000x700"}));
}

TEST_F(WindowStateTest, ClosedMaximisedReopensMaximisedOverItsEarlierPlace) {
  start();
  auto& w = create("main", [](shell::null::NullWindow& w) {
    w.size = {1000, 700};
    w.position = {300, 200};
  });
  // The user maximises: the frame reaches past the monitor's edges.
  w.maximized = true;
  w.position = {-8, -8};
  w.size = {1920, 1050};
  w.report(moved(-8, -8));
  w.report(resized(1920, 1050));
  close_and_exit("main");
  EXPECT_EQ(file_text(), file_of({{"main", {1000, 700, -8, -8, 300, 200, true, true, true, false}}}));

  start();
  EXPECT_EQ(create().log, (Log{"set_outer_position 300,200", "set_inner_size 1000x700", "maximize"}));
}

// The events of GTK 3 under an X11 window manager (openbox), as measured:
// maximising reports a move with the old frame extents first, and the moves
// and resizes a restore causes arrive only after the restore has ended.
TEST_F(WindowStateTest, MaximisedTwiceInARowStillUnmaximisesToItsEarlierPlace) {
  start();
  auto& w = create("main", [](shell::null::NullWindow& w) {
    w.size = {1024, 700};
    w.position = {300, 200};
  });
  w.maximized = true;
  w.position = {0, 0};
  w.size = {1920, 1061};
  w.report(resized(1920, 1061));
  w.report(moved(-1, -1));
  w.report(moved(0, 0));
  close_and_exit("main");
  const std::string maximized_file = file_of({{"main", {1024, 700, 0, 0, 300, 200, true, true, true, false}}});
  EXPECT_EQ(file_text(), maximized_file);

  // Second run: restored, the window's reports come late; closed maximised.
  start();
  auto& again = create("main", [](shell::null::NullWindow& w) { w.size = {1280, 800}; });
  EXPECT_EQ(again.log, (Log{"set_outer_position 300,200", "set_inner_size 1024x700", "maximize"}));
  again.position = {0, 0};
  again.size = {1920, 1061};
  again.report(resized(1024, 700));
  again.report(moved(-1, -1));
  again.report(resized(1920, 1061));
  again.report(moved(0, 0));
  close_and_exit("main");
  EXPECT_EQ(file_text(), maximized_file);

  // Third run: unmaximised, the window goes back to where it stood.
  start();
  auto& third = create();
  third.report(moved(-1, -1));
  third.report(moved(0, 0));
  third.maximized = false;
  third.position = {300, 200};
  third.size = {1024, 700};
  third.report(resized(1024, 700));
  third.report(moved(300, 200));
  close_and_exit("main");
  EXPECT_EQ(file_text(), file_of({{"main", {1024, 700, 300, 200, 0, 0, false, true, true, false}}}));
}

// Full screen, and the arrangements a window manager makes that are not a
// maximise (one axis maximised, tiled against an edge): what the window
// reports while in one is the arrangement's geometry. Closed in it, the
// window comes back as it was before; left, it goes back to that geometry.
TEST_F(WindowStateTest, AnArrangementsGeometryIsNotTheWindowsOwn) {
  struct Arrangement {
    std::string what;
    std::function<void(shell::null::NullWindow&, bool)> set;
    shell::PhysicalPosition at;
    shell::PhysicalSize size;
  };
  const std::vector<Arrangement> arrangements = {
      {"full screen", [](shell::null::NullWindow& w, bool on) { w.fullscreen = on; }, {0, 0}, {1920, 1080}},
      {"maximised vertically", [](shell::null::NullWindow& w, bool on) { w.tiled = on; }, {300, 0}, {1150, 1047}},
      {"tiled to the left half", [](shell::null::NullWindow& w, bool on) { w.tiled = on; }, {0, 0}, {960, 1080}},
  };
  const WindowRecord before{1150, 720, 300, 200, 0, 0};
  for (const auto& a : arrangements) {
    // Closed in the arrangement.
    std::filesystem::remove(file);
    start();
    auto& w = create("main", [](shell::null::NullWindow& w) {
      w.size = {1150, 720};
      w.position = {300, 200};
    });
    a.set(w, true);
    w.position = a.at;
    w.size = a.size;
    w.report(moved(a.at.x, a.at.y));
    w.report(resized(a.size.width, a.size.height));
    EXPECT_EQ(record(), before) << a.what;
    close_and_exit("main");
    EXPECT_EQ(file_text(), file_of({{"main", before}})) << a.what;
    start();
    EXPECT_EQ(create().log, (Log{"set_outer_position 300,200", "set_inner_size 1150x720"})) << a.what;

    // Left again: the window is back at its own geometry, and it is
    // recorded as the window's own from then on.
    auto& again = *backend->window("main");
    again.on_request = nullptr;
    a.set(again, true);
    again.report(moved(a.at.x, a.at.y));
    again.report(resized(a.size.width, a.size.height));
    a.set(again, false);
    again.report(resized(1150, 720));
    again.report(moved(300, 200));
    again.report(resized(1100, 700));
    EXPECT_EQ(record(), (WindowRecord{1100, 700, 300, 200, 300, 200})) << a.what;
  }
}

// Window managers that maximise in steps (fluxbox, Window Maker) report one
// axis maximised first, then the maximise, then the other axis: the size and
// place from before the first step are what the window unmaximises to.
TEST_F(WindowStateTest, AMaximiseInStepsUnmaximisesToTheSizeFromBeforeIt) {
  start();
  auto& w = create("main", [](shell::null::NullWindow& w) {
    w.size = {1300, 860};
    w.position = {154, 164};
  });
  w.tiled = true;
  w.report(resized(1300, 1036));
  w.report(moved(154, 0));
  w.maximized = true;
  w.tiled = false;
  w.report(moved(0, 0));
  w.report(resized(1920, 1038));
  close_and_exit("main");
  EXPECT_EQ(file_text(), file_of({{"main", {1300, 860, 0, 0, 154, 164, true, true, true, false}}}));
  start();
  EXPECT_EQ(create().log, (Log{"set_outer_position 154,164", "set_inner_size 1300x860", "maximize"}));
}

TEST_F(WindowStateTest, CloseRequestRefreshesTheRecord) {
  struct Case {
    std::string what;
    std::function<void(shell::null::NullWindow&)> change;
    WindowRecord expected;
  };
  // Created at 100,100 with 1280x800; then changed without any event.
  const std::vector<Case> cases = {
      {"moved and resized unseen",
       [](shell::null::NullWindow& w) {
         w.position = {40, 50};
         w.size = {1100, 650};
       },
       {1100, 650, 40, 50, 0, 0}},
      {"a zero client area is not stored",
       [](shell::null::NullWindow& w) {
         w.position = {40, 50};
         w.size = {0, 650};
       },
       {1280, 800, 40, 50, 0, 0}},
      {"maximised: only the flag",
       [](shell::null::NullWindow& w) {
         w.maximized = true;
         w.position = {0, 0};
         w.size = {1920, 1050};
       },
       {1280, 800, 100, 100, 0, 0, true}},
      {"a failing position query keeps what came before it",
       [](shell::null::NullWindow& w) {
         w.size = {1100, 650};
         w.position = {40, 50};
         w.failing = {"outer_position"};
       },
       {1100, 650, 100, 100, 0, 0}},
      {"a failing maximised query ends the refresh at once",
       [](shell::null::NullWindow& w) {
         w.size = {1100, 650};
         w.failing = {"is_maximized"};
       },
       {1280, 800, 100, 100, 0, 0}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    start();
    auto& w = create();
    c.change(w);
    close_and_exit("main");
    EXPECT_EQ(file_text(), file_of({{"main", c.expected}})) << c.what;
  }
}

TEST_F(WindowStateTest, UntrackedMembersAndRecordsOfOtherWindowsAreWrittenBack) {
  write_text(file, R"({
  "gone": {"width": 640, "height": 480, "x": 5, "y": 6, "prev_x": 7, "prev_y": 8,
           "maximized": true, "visible": false, "decorated": false, "fullscreen": true},
  "main": {"width": 1000, "height": 700, "x": 200, "y": 150, "prev_x": 0, "prev_y": 0, "zoom": 2,
           "maximized": false, "visible": false, "decorated": false, "fullscreen": true, "theme": {"dark": true}}
})");
  start();
  auto& w = create();
  w.position = {210, 160};
  w.report(moved(210, 160));
  close_and_exit("main");
  EXPECT_EQ(file_text(), file_of({
                             {"gone", {640, 480, 5, 6, 7, 8, true, false, false, true}},
                             {"main", {1000, 700, 210, 160, 200, 150, false, false, false, true}},
                         }));
}

TEST_F(WindowStateTest, AFileThatCannotBeUsedCountsAsEmptyAndIsReplacedAtExit) {
  struct Case {
    std::string what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a record without prev_x",
       R"({"main": {"width": 1000, "height": 700, "x": 200, "y": 150, "prev_y": 0,)"
       R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"},
      {"cut short", file_of({{"main", {1000, 700, 200, 150, 0, 0, false, true, true, false}}}).substr(0, 60)},
      {"only default values", file_of({{"main", {}}})},
  };
  for (const auto& c : cases) {
    write_text(file, c.text);
    start();
    auto& w = create();
    EXPECT_EQ(w.log, Log{}) << c.what;  // keeps the geometry it was created with
    EXPECT_EQ(file_text(), c.text) << c.what;  // untouched until the save
    close_and_exit("main");
    EXPECT_EQ(file_text(), file_of({{"main", {1280, 800, 100, 100, 0, 0, false, true, true, false}}})) << c.what;
  }
}

// Things planted where the file belongs: each is refused as the file at
// once, without waiting or reading without end, and the save puts a good
// file in its place.
TEST_F(WindowStateTest, WhatIsNotASmallRegularFileCountsAsAbsentAndIsReplacedAtExit) {
  struct Case {
    std::string what;
    std::function<void()> plant;
  };
  const std::string good = file_of({{"main", {1000, 700, 200, 150, 0, 0, false, true, true, false}}});
  std::vector<Case> cases = {
      {"an empty folder", [&] { std::filesystem::create_directories(file); }},
      {"a file one byte over the limit",
       [&] {
         // A good record, padded with whitespace, which a reader accepts.
         write_text(file, good + std::string(ws::max_file_size + 1 - good.size(), ' '));
       }},
#ifndef _WIN32
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a symbolic link to an endless device", [&] { std::filesystem::create_symlink("/dev/zero", file); }},
#endif
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    c.plant();
    start();
    auto& w = create();
    EXPECT_EQ(w.log, Log{}) << c.what;  // keeps the geometry it was created with
    close_and_exit("main");
    EXPECT_EQ(file_text(), file_of({{"main", {1280, 800, 100, 100, 0, 0, false, true, true, false}}})) << c.what;
  }

  // At the limit the file is still read.
  std::filesystem::remove_all(folder);
  write_text(file, good + std::string(ws::max_file_size - good.size(), ' '));
  start();
  EXPECT_EQ(record(), (WindowRecord{1000, 700, 200, 150, 0, 0, false, true, true, false}));
}

// A file near the limit, full of records of labels this program never
// creates, would grow past it with the program's own record: the foreign
// records go, so that the next start still reads the file.
TEST_F(WindowStateTest, RecordsOfForeignLabelsAreDroppedOnceTheFileWouldGrowPastTheLimit) {
  std::string text = "{";
  int n = 0;
  const std::string members = R"({"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,)"
                              R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  for (; text.size() < ws::max_file_size - 2 * members.size(); ++n)
    text += (n ? ",\"w" : "\"w") + std::to_string(n) + "\":" + members;
  text += "}";
  write_text(file, text);

  kelbrano::WindowStateOptions options;
  options.own_labels = {"main", "settings"};
  start(options);
  ASSERT_EQ(state->records().size(), size_t(n));
  create();
  close_and_exit("main");
  EXPECT_EQ(file_text(), file_of({{"main", {1280, 800, 100, 100, 0, 0, false, true, true, false}}}));

  // Below the limit, every record is written back.
  write_text(file, "{\"w1\":" + members + ",\"w2\":" + members + "}");
  start(options);
  create();
  close_and_exit("main");
  EXPECT_EQ(state->records().size(), 3u);
  EXPECT_EQ(ws::parse_state(file_text())->size(), 3u);
}

TEST_F(WindowStateTest, NoConfigFolder) {
  kelbrano::WindowStateOptions options;
  options.config_folder = [] { return shell::Result<std::filesystem::path>::failure("no such user folder"); };
  start(std::move(options));
  auto& w = create();
  EXPECT_EQ(w.log, Log{});
  EXPECT_EQ(record(), (WindowRecord{1280, 800, 100, 100}));
  EXPECT_FALSE(state->save(*core, 7).ok());
  close_and_exit("main");  // nothing to write to, nothing happens
}

TEST_F(WindowStateTest, TheSaveReplacesTheFileWhole) {
  // An earlier file, longer than the new text, and a temporary file left by
  // a run that ended during its save.
  const std::string long_text = "{\"main\": {" + std::string(5000, ' ') + "broken";
  write_text(file, long_text);
  write_text(folder / ".window-state.json.tmp", "{\"main\": {\"wid");
  start();
  create();
  close_and_exit("main");
  EXPECT_EQ(file_text(), file_of({{"main", {1280, 800, 100, 100, 0, 0, false, true, true, false}}}));
  EXPECT_FALSE(std::filesystem::exists(folder / ".window-state.json.tmp"));
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(folder), {}),
            std::vector<std::filesystem::path>{file});
}

TEST_F(WindowStateTest, AFailingSaveLeavesTheOldFile) {
  const std::string old_text = file_of({{"main", {1000, 700, 200, 150, 0, 0, false, true, true, false}}});

  // The file cannot be written: its temporary name is taken by a folder.
  write_text(file, old_text);
  write_text(folder / ".window-state.json.tmp" / "in the way", "");
  start();
  auto& w = create();
  w.report(moved(5, 5));
  EXPECT_FALSE(state->save(*core, 7).ok());
  close_and_exit("main");
  EXPECT_EQ(file_text(), old_text);
  std::filesystem::remove_all(folder / ".window-state.json.tmp");

  // A window whose state cannot be read at the save: nothing is written.
  start();
  auto& v = create();
  v.report(moved(5, 5));
  v.failing = {"is_minimized"};
  EXPECT_FALSE(state->save(*core, 7).ok());
  backend->quit();  // the loop ends with the window still open: the exit event
  EXPECT_EQ(shell::null::run(*core), 0);
  EXPECT_EQ(file_text(), old_text);
}

TEST_F(WindowStateTest, PageCommands) {
  write_text(file, file_of({{"main", {1000, 700, 200, 150, 0, 0, false, true, true, false}}}));
  start();
  auto& w = create();
  auto call = [&](std::string_view command, std::string_view args) {
    return state->handle_command(*core, *core->window(w.label()), command, args);
  };

  auto name = call("filename", "{}");
  ASSERT_TRUE(name && name->ok);
  EXPECT_EQ(name->json, "\".window-state.json\"");

  auto missing = call("restore_state", R"({"label": "settings", "flags": 7})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->json, "Couldn't find window with label: settings");

  w.log.clear();
  w.position = {0, 0};
  auto restored = call("restore_state", R"({"label": "main", "flags": 2})");
  ASSERT_TRUE(restored && restored->ok);
  EXPECT_EQ(w.log, Log{"set_outer_position 200,150"});  // position only

  w.position = {30, 40};
  w.report(moved(30, 40));
  auto saved = call("save_window_state", R"({"flags": 7})");
  ASSERT_TRUE(saved && saved->ok) << saved->json;
  EXPECT_EQ(file_text(), file_of({{"main", {1000, 700, 30, 40, 200, 150, false, true, true, false}}}));

  for (auto bad : {"", "[]", R"({"flags": -1})", R"({"flags": 64})", R"({"flags": "7"})", R"({"label": "main"})"}) {
    auto reply = call("save_window_state", bad);
    ASSERT_TRUE(reply.has_value()) << bad;
    EXPECT_FALSE(reply->ok) << bad;
  }
  EXPECT_FALSE(call("close", "{}").has_value());
}

TEST_F(WindowStateTest, ExcludedSkippedAndMappedLabels) {
  write_text(file, file_of({
                       {"key:main", {1000, 700, 200, 150, 0, 0, false, true, true, false}},
                       {"key:skipped", {1000, 700, 200, 150, 0, 0, false, true, true, false}},
                   }));
  kelbrano::WindowStateOptions options;
  options.denylist = {"excluded"};
  options.skip_initial_state = {"skipped"};
  options.map_label = [](std::string_view label) { return "key:" + std::string(label); };
  start(std::move(options));

  EXPECT_EQ(create("main").log, (Log{"set_outer_position 200,150", "set_inner_size 1000x700"}));
  auto& skipped = create("skipped");
  EXPECT_EQ(skipped.log, Log{});
  skipped.report(moved(1, 2));
  auto& excluded = create("excluded");
  excluded.report(moved(1, 2));

  auto records = state->records();
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(records["key:skipped"].x, 1);
  EXPECT_FALSE(records.count("excluded") || records.count("key:excluded"));
}

}  // namespace
