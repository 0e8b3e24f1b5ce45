#!/usr/bin/env bash
# Builds the program with its default settings and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh --no-npm
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target kelbrano
exec build/release/kelbrano
