// What one bridge call costs in the shell, transport aside: refused calls of
// every kind, a query that runs, and the request's decoding.

#include <benchmark/benchmark.h>

#include "config/capability.h"
#include "fake_shell.h"
#include "shell/bridge.h"
#include "shell/bridge_wire.h"
#include "shell/page_origin.h"

namespace {

struct Setup {
  Setup() {
    app.ctx.acl = kelbrano::config::permitted_commands();
    app.open_windows["main"] = std::make_shared<fake::FakeWindow>("main");
  }
  fake::FakeApp app;
  shell::Bridge bridge{app};
};

Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const shell::BridgeCall& call) {
  shell::Bridge& bridge = setup().bridge;
  for (auto _ : state) {
    shell::CommandReply reply = bridge.handle(call);
    benchmark::DoNotOptimize(reply);
  }
}

void RefusedRemote(benchmark::State& state) {
  run(state, {"plugin:window|title", "{}", setup().bridge.key(), "https://www.kelbrano.com", "main", "main"});
}
void RefusedNoOrigin(benchmark::State& state) {
  run(state, {"plugin:window|title", "{}", setup().bridge.key(), "", "main", "main"});
}
void RefusedNotInTable(benchmark::State& state) {
  run(state, {"plugin:opener|open_url", R"({"url":"https://example.com/"})", setup().bridge.key(),
              "kelbrano://localhost", "main", "main"});
}
void RefusedWrongKey(benchmark::State& state) {
  run(state, {"plugin:window|title", "{}", std::string(64, '0'), "kelbrano://localhost", "main", "main"});
}
void ApplicationCommandNotFound(benchmark::State& state) {
  run(state, {"greet", "{}", setup().bridge.key(), "https://www.kelbrano.com", "main", "main"});
}
void LocalTitleQuery(benchmark::State& state) {
  run(state, {"plugin:window|title", "{}", setup().bridge.key(), "kelbrano://localhost", "main", "main"});
}

void ClassifyOrigin(benchmark::State& state) {
  const std::vector<std::string> schemes{"kelbrano"};
  for (auto _ : state) benchmark::DoNotOptimize(shell::classify_page_origin("https://www.kelbrano.com", schemes));
}

void DecodeRequest(benchmark::State& state) {
  const std::string body = R"({"key":")" + std::string(64, 'a') + R"(","args":{"flags":63}})";
  for (auto _ : state) {
    auto command = shell::command_from_path("/plugin%3Awindow-state%7Csave_window_state");
    auto parsed = shell::parse_bridge_body(body);
    benchmark::DoNotOptimize(command);
    benchmark::DoNotOptimize(parsed);
  }
}

}  // namespace

BENCHMARK(RefusedRemote);
BENCHMARK(RefusedNoOrigin);
BENCHMARK(RefusedNotInTable);
BENCHMARK(RefusedWrongKey);
BENCHMARK(ApplicationCommandNotFound);
BENCHMARK(LocalTitleQuery);
BENCHMARK(ClassifyOrigin);
BENCHMARK(DecodeRequest);
BENCHMARK_MAIN();
