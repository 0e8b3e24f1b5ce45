#!/usr/bin/env bash
# Builds what users install, into build/packages/:
#   kelbrano_<version>_<arch>.deb   (CPack's DEB generator, prefix /usr)
#   Kelbrano-Setup-<version>.exe    (NSIS, from a mingw-w64 cross build)
#
#   packaging/build.sh [--deb | --installer] [--build-dir DIR] [--out DIR] [-DSETTING=VALUE...]
#
# --deb or --installer builds only that one; the build trees go below
# --build-dir (default build/package: linux/, windows/) and the packages into
# --out (default build/packages). -D settings (KELBRANO_URL,
# KELBRANO_IDENTIFIER, ...) are passed to both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

want_deb=1 want_installer=1 dir=build/package out=build/packages settings=()
while [ $# -gt 0 ]; do
  case "$1" in
    --deb) want_installer=0 ;;
    --installer) want_deb=0 ;;
    --build-dir) dir=$2; shift ;;
    --out) out=$2; shift ;;
    -D*) settings+=("$1") ;;
    *) echo "usage: packaging/build.sh [--deb | --installer] [--build-dir DIR] [--out DIR] [-DSETTING=VALUE...]" >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$out"
jobs=${KELBRANO_JOBS:-4}

# The native build: the Debian package, and the build-time tools that the
# cross build runs.
cmake -S . -B "$dir/linux" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr "${settings[@]}" >/dev/null
cmake --build "$dir/linux" -j"$jobs" >/dev/null
if [ "$want_deb" = 1 ]; then
  rm -f "$dir"/linux/*.deb
  (cd "$dir/linux" && cpack -G DEB >/dev/null)
  cp "$dir"/linux/kelbrano_*.deb "$out/"
  echo "packaging: $out/$(basename "$dir"/linux/kelbrano_*.deb)"
fi

if [ "$want_installer" = 1 ]; then
  cmake -S . -B "$dir/windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DKELBRANO_HOST_TOOLS="$root/$dir/linux/tools-bin" "${settings[@]}" >/dev/null
  cmake --build "$dir/windows" -j"$jobs" --target installer >/dev/null
  cp "$dir"/windows/Kelbrano-Setup-*.exe "$out/"
  echo "packaging: $out/$(basename "$dir"/windows/Kelbrano-Setup-*.exe)"
fi
