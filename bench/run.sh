#!/usr/bin/env bash
# bench/run.sh [--build-dir DIR] [driver options]
#
# Builds the program's benchmark variant, the reference program (the bare
# engine doing the same work) and the micro-benchmarks in a Release build
# folder of their own (build/bench unless --build-dir says otherwise), then
# runs the start-up benchmark under a private X display and prints one table.
# Driver options (see bench/startup/startup_bench.mjs): --runs N (10),
# --warmup N (1), --settle MS (1000), --cold, --fresh, --nice N, --profile, --no-micro,
# --baseline DIR (another benchmark build's program in the reference's place),
# --no-chromium.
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
  kelbrano-bench kelbrano-reference kelbrano-bench-trivial kelbrano-bench-close kelbrano-bench-frame kelbrano-bench-trace \
  kelbrano-micro-bench >/dev/null

# Chromium's sandbox does not run as root: as root, Chromium runs as an
# unprivileged user of the benchmark's own, made here if missing and removed
# again afterwards.
case " ${driver_args[*]-} " in *" --no-chromium "*) with_chromium=0 ;; *) with_chromium=1 ;; esac
if [ "$with_chromium" = 1 ] && [ "$(id -u)" = 0 ] && command -v chromium >/dev/null; then
  bench_user=kelbrano-bench
  if ! id "$bench_user" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$bench_user"
    trap 'userdel "$bench_user" 2>/dev/null || true' EXIT
  fi
  driver_args+=(--chromium-user "$bench_user")
fi

# The private session's D-Bus daemon and the accessibility registry it
# starts report themselves: not part of the figures.
noise=(-e '^dbus-daemon\[' -e '^SpiRegistry daemon')
tools/with-display.sh node bench/startup/startup_bench.mjs --build "$build" ${driver_args[@]+"${driver_args[@]}"} \
  2> >(grep --line-buffered -v "${noise[@]}" >&2) | grep --line-buffered -v "${noise[@]}"
