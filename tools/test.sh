#!/usr/bin/env bash
# Builds and runs every test: unit tests, browser tests of the launcher page,
# end-to-end tests of the real program under a private X display, the
# Windows build's tests under Wine, and short fuzzing runs.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

tools/setup-debian.sh || exit 1

failed=0
step() { echo; echo "== $*"; }

step "native build with tests"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DKELBRANO_BUILD_TESTS=ON >/dev/null || exit 1
cmake --build build/test -j"$jobs" || exit 1

step "Windows cross build"
# Configuring fetches the pinned WebView2 SDK from NuGet with dotnet into the
# build folder and checks it (cmake/KelbranoWebView2Sdk.cmake); it stops with
# the reason when the SDK cannot be had.
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DKELBRANO_HOST_TOOLS="$root/build/test/tools-bin" -DKELBRANO_BUILD_TESTS=ON >/dev/null || exit 1
cmake --build build/windows -j"$jobs" || exit 1

step "fuzz build (clang, ASan, UBSan)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELBRANO_FUZZ=ON >/dev/null || exit 1
cmake --build build/fuzz -j"$jobs" || exit 1

step "tests"
# One private display and D-Bus session for all of them; ctest runs the
# suites of the three builds, each printing its own summary.
mkdir -p build
tools/with-display.sh bash -c '
  status=0
  for b in build/test build/windows build/fuzz; do
    echo "-- ctest $b"
    ctest --test-dir "$b" --output-on-failure -j"'"$jobs"'" 2>&1 | tee "$b/ctest.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  done
  exit $status' || failed=1

step "packages"
# The Debian package and the Windows installer, built, installed, started
# and removed (root; a private root for the .deb, a Wine prefix for Setup).
tests/packages/run.sh || failed=1

if compgen -G "build/test/figures/*.txt" >/dev/null; then
  step "figures"
  cat build/test/figures/*.txt
fi

# One closing line for the three runs together.
passed=0; total_failed=0
for b in build/test build/windows build/fuzz; do
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$b/ctest.log" 2>/dev/null | tail -n1)
  [ -n "$line" ] || { failed=1; continue; }
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f)); total_failed=$((total_failed + f))
done
echo
echo "$passed passed, $total_failed failed"
exit $failed
