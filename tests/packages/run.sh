#!/usr/bin/env bash
# The packages, built and exercised for real; the test command's packaging
# step. Runs as root, after the test command's native and Windows builds
# (build/test, build/windows):
#   - the Debian package with the default settings: its desktop entry,
#     metainfo and lintian (lint-deb.sh);
#   - a Debian package for the loopback test site, with an identifier of its
#     own, installed, started and removed in a private root (deb.test.mjs);
#   - the installer made from what `cmake --install build/windows` puts in
#     place, under Wine (installer.sh).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
site_port=38437
test_identifier=com.kelbrano.desktop.pkgtest

passed=0 failed=0
check() {
  local name=$1
  shift
  echo "-- $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    failed=$((failed + 1))
  fi
}

check "build the Debian package" packaging/build.sh --deb
check "Debian package: desktop entry, metainfo, lintian" tests/packages/lint-deb.sh build/packages/kelbrano_*.deb

check "build the Debian package for the test site" \
  packaging/build.sh --deb --build-dir build/package-test --out build/package-test/packages \
    -DKELBRANO_URL=http://127.0.0.1:$site_port "-DKELBRANO_SITE_HOSTS=www.kelbrano.test;kelbrano.test" \
    -DKELBRANO_IDENTIFIER=$test_identifier
check "Debian package: install, start, remove" env \
  KELBRANO_E2E_BUILD_DIR="$root/build/package-test" \
  KELBRANO_VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/package-test/linux/CMakeCache.txt)" \
  KELBRANO_PACKAGE_DEB="$(ls build/package-test/packages/kelbrano_*.deb)" \
  KELBRANO_PACKAGE_IDENTIFIER=$test_identifier KELBRANO_PACKAGE_SITE_PORT=$site_port \
  tools/with-display.sh tests/packages/private-root.sh node --test tests/packages/deb.test.mjs

check "build the installer from build/windows" cmake --build build/windows --target installer -j4
check "installer under Wine" tools/with-display.sh tests/packages/installer.sh \
  "$root/tools/wine/run.sh" "$root/build/windows/packages-wine/prefix" \
  "$(ls "$root"/build/windows/Kelbrano-Setup-*.exe)" "$root/build/windows"

echo "packages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
