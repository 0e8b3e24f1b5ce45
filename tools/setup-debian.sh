#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the packages listed
# in tools/packages.txt and the browser-test tooling from npm.
# Runs as root, or through sudo when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

mapfile -t wanted < <(grep -v '^\s*#' tools/packages.txt | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm may come from another packaging of Node.js (which carries
# its own npm and conflicts with Debian's npm): take Debian's only when
# there is none.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows build fetches the WebView2 SDK from NuGet with dotnet (the .NET
# SDK), which Debian does not package; its configure step stops without it.
command -v dotnet >/dev/null ||
  echo "setup: dotnet (the .NET SDK) is not installed: the Windows build cannot fetch the WebView2 SDK" >&2

if [ "${1:-}" != "--no-npm" ] && [ -f tests/browser/package-lock.json ]; then
  if [ ! -d tests/browser/node_modules ] || [ tests/browser/package-lock.json -nt tests/browser/node_modules ]; then
    npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
  fi
fi
