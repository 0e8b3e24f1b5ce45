// One save of the window-state file for caches of 1, 1,000 and 50,000
// records: the text written out (serialize_state) and the file replaced
// through its temporary file (replace_file, with its flushes to the disk).
// Prints the median and the range over the runs; asserts nothing.
//
//   window_state_save_bench [runs]   (default 9)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "window_state/state_file.h"
#include "window_state/window_state_io.h"

namespace ws = kelbrano::window_state;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

ws::StateMap records(int n) {
  ws::StateMap map;
  for (int i = 0; i < n; ++i) {
    const auto v = static_cast<int32_t>(i);
    map.emplace(i == 0 ? std::string("main") : "window-" + std::to_string(i),
                ws::WindowRecord{1280u + unsigned(i % 7), 800u, v % 1900, v % 1000, -v % 50, v % 40,
                                 i % 3 == 0, true, true, false});
  }
  return map;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::random_device random;
  const auto folder =
      std::filesystem::temp_directory_path() / ("kelbrano-window-state-bench-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  const auto file = folder / ".window-state.json";

  std::printf("%-10s %12s %14s %14s %14s\n", "records", "file bytes", "text ms", "save ms", "save range");
  for (int n : {1, 1000, 50000}) {
    const ws::StateMap map = records(n);
    std::vector<double> text_ms, save_ms;
    size_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
      const auto start = Clock::now();
      const std::string text = ws::serialize_state(map);
      text_ms.push_back(ms_since(start));
      if (!ws::replace_file(file, text)) {
        std::fprintf(stderr, "the save failed\n");
        return 1;
      }
      save_ms.push_back(ms_since(start));
      bytes = text.size();
    }
    std::sort(text_ms.begin(), text_ms.end());
    std::sort(save_ms.begin(), save_ms.end());
    char range[64];
    std::snprintf(range, sizeof range, "%.2f-%.2f", save_ms.front(), save_ms.back());
    std::printf("%-10d %12zu %14.3f %14.3f %14s\n", n, bytes, text_ms[text_ms.size() / 2],
                save_ms[save_ms.size() / 2], range);
  }
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  return 0;
}
