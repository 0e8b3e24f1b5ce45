// What the program spends on one event of its own: a navigation decision,
// one asset request served, one bridge call refused.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "config/asset_request.h"
#include "config/asset_source.h"
#include "config/capability.h"
#include "config/generated_settings.h"
#include "fake_shell.h"
#include "navigation_policy.h"
#include "shell/bridge.h"
#include "url/url.h"

namespace {

// The settings of this benchmark's build, as the program's main reads them.
const kelbrano::config::BuildSettings& settings() {
  static const kelbrano::config::BuildSettings built = kelbrano::generated::build_settings();
  return built;
}

// The main window's allow list, built once as the window's set-up does.
const shell::NavigationAllowList& main_window_allow_list() {
  static const shell::NavigationAllowList list =
      kelbrano::navigation_allow_list(*url::parse(settings().site_url).url, settings().site_hosts);
  return list;
}

// The addresses the navigation hook meets, as the engine reports them.
constexpr std::array<const char*, 6> navigations = {
    "kelbrano://localhost/index.html",                                   // the launcher
    "https://www.kelbrano.com/desktop/launch",                           // the hand-over
    "https://www.kelbrano.com/benches/4711/runs?tab=results#latest",     // a site page
    "https://kelbrano.com/sign-in?next=%2Fdashboard",                    // the apex host
    "https://docs.example.org/guide/getting-started.html",               // a foreign link
    "mailto:support@kelbrano.com?subject=Hello",                         // handed off
};

// url::parse of the engine's text, then the decision: what the navigation
// hook does for every top-level navigation (the hand-off of refused
// addresses excluded).
void navigation_decision(benchmark::State& state) {
  const char* address = navigations[size_t(state.range(0))];
  state.SetLabel(address);
  const shell::NavigationAllowList& list = main_window_allow_list();
  for (auto _ : state) {
    url::ParseResult parsed = url::parse(address);
    bool allowed = parsed && list.admits(*parsed.url);
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(navigation_decision)->DenseRange(0, int(navigations.size()) - 1);

// The same, over the whole list in turn: the figure of one decision.
void navigation_decision_mix(benchmark::State& state) {
  const shell::NavigationAllowList& list = main_window_allow_list();
  size_t i = 0;
  for (auto _ : state) {
    url::ParseResult parsed = url::parse(navigations[i]);
    bool allowed = parsed && list.admits(*parsed.url);
    benchmark::DoNotOptimize(allowed);
    i = (i + 1) % navigations.size();
  }
}
BENCHMARK(navigation_decision_mix);

// One request to the app asset origin answered: lookup, Brotli
// decompression of the stream, UTF-8 check, content type.
void asset_request(benchmark::State& state, const char* address) {
  const kelbrano::config::AssetSource source(settings().assets);
  const shell::AssetRequest request{address, std::string(shell::app_asset_custom_origin)};
  size_t bytes = 0;
  for (auto _ : state) {
    shell::AssetResponse response = kelbrano::config::serve_asset(source, request);
    bytes = response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.counters["body_bytes"] = double(bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK_CAPTURE(asset_request, index_html, "kelbrano://localhost/index.html");
// An unknown path falls back to the launcher after three misses.
BENCHMARK_CAPTURE(asset_request, unknown_path, "kelbrano://localhost/no/such/page");

// One call from a page of the site (a remote page) refused by the
// permitted-command table: origin classification, key check, table lookup.
// The transport's share (the engine's request and its answer) is not in it.
void bridge_refused_remote(benchmark::State& state) {
  fake::FakeApp app;
  app.ctx.acl = kelbrano::config::permitted_commands();
  app.open_windows["main"] = std::make_shared<fake::FakeWindow>("main");
  shell::Bridge bridge(app);
  const shell::BridgeCall call{"plugin:window|title", "{}", bridge.key(), "https://www.kelbrano.com",
                               "main", "main"};
  shell::CommandReply reply;
  for (auto _ : state) {
    reply = bridge.handle(call);
    benchmark::DoNotOptimize(reply);
  }
  if (reply.ok) state.SkipWithError("the call was not refused");
  state.SetLabel(reply.json);
}
BENCHMARK(bridge_refused_remote);

}  // namespace

BENCHMARK_MAIN();
