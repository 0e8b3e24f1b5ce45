#!/usr/bin/env bash
# bench/run.sh [--build-dir DIR] [driver options]
#
# Builds the program's benchmark variant, the reference program (the bare
# engine doing the same work) and the micro-benchmarks in a Release build
# folder of their own (build/bench unless --build-dir says otherwise), then
# runs the start-up benchmark under a private X display and prints one table.
# Driver options (see bench/startup/startup_bench.mjs): --runs N (10),
# --warmup N (1), --settle MS (1000), --cold, --nice N, --profile, --no-micro.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
driver_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    *) driver_args+=("$1"); shift ;;
  esac
done

tools/setup-debian.sh --no-npm
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELBRANO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target \
  kelbrano-bench kelbrano-reference kelbrano-bench-trivial kelbrano-bench-close kelbrano-bench-trace \
  kelbrano-micro-bench >/dev/null

# The private session's D-Bus daemon and the accessibility registry it
# starts report themselves: not part of the figures.
noise=(-e '^dbus-daemon\[' -e '^SpiRegistry daemon')
tools/with-display.sh node bench/startup/startup_bench.mjs --build "$build" "${driver_args[@]}" \
  2> >(grep --line-buffered -v "${noise[@]}" >&2) | grep --line-buffered -v "${noise[@]}"
