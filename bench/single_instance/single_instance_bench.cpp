// Median time from starting a second launch to its exit while a first
// instance of si_bench_probe runs, against the start and end of a trivial
// process, and their ratio.
//
//   single_instance_bench [rounds]   (default 100)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using si_test::Launch;
using si_test::Process;

namespace {


long pid() {
#ifdef _WIN32
  return long(GetCurrentProcessId());
#else
  return long(::getpid());
#endif
}

// Start to exit of one process, in milliseconds.
double time_ms(const Launch& launch) {
  const auto start = Clock::now();
  Process p = Process::start(launch);
  auto status = p.wait_for(std::chrono::seconds(30));
  const auto end = Clock::now();
  if (!status || *status != 0) {
    std::fprintf(stderr, "%s did not end with status 0\n", launch.argv[0].c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const std::string identifier = "com.kelbrano.desktop.bench-si-" + std::to_string(pid());
  const fs::path folder = fs::temp_directory_path() / ("kelbrano-si-bench-" + std::to_string(pid()));
  fs::create_directories(folder / "runtime");
  fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const auto log_u8 = (folder / "log.txt").u8string();
  const std::string log(log_u8.begin(), log_u8.end());

  Launch launch;
  launch.argv = {si_test::sibling_program("si_bench_probe"), identifier, log};
#ifndef _WIN32
  launch.env = {"XDG_RUNTIME_DIR=" + (folder / "runtime").string()};
#endif
  Launch serve = launch;
  serve.argv.insert(serve.argv.end(), {"--serve-ms", "600000"});
  Process first = Process::start(serve);
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(folder / "log.txt");
    std::string word;
    if (in >> word && word == "first") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  Launch trivial;
  trivial.argv = {si_test::sibling_program("si_bench_trivial")};
  for (int i = 0; i < 5; ++i) time_ms(trivial), time_ms(launch);  // warm-up
  // Alternating, so that the load of the machine weighs on both alike.
  std::vector<double> seconds, baselines;
  for (int i = 0; i < rounds; ++i) {
    seconds.push_back(time_ms(launch));
    baselines.push_back(time_ms(trivial));
  }
  const double second = median(seconds);
  const double baseline = median(baselines);
  first.kill();
  first.wait_for(std::chrono::seconds(5));
  std::error_code ec;
  fs::remove_all(folder, ec);

  std::printf("rounds: %d\n", rounds);
  std::printf("second launch, start to exit (median): %.3f ms\n", second);
  std::printf("trivial process, start to exit (median): %.3f ms\n", baseline);
  std::printf("ratio: %.2f\n", second / baseline);
  return 0;
}
