#!/bin/sh
# The program copied to a folder without WebView2Loader.dll: start-up stops
# with "Failed to setup app: ..." naming the loader and a non-zero status,
# before any dialog, and no window-state file is written.
#
#   loader_missing.sh <run.sh> <Wine prefix> <program.exe> <identifier>
set -u
run=$1 prefix=$2 program=$3 identifier=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/kelbrano.exe"
appdata=$("$run" --prefix "$prefix" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
state_file=$("$run" --prefix "$prefix" winepath -u "$appdata\\$identifier\\.window-state.json" 2>/dev/null)
[ -n "$state_file" ] && rm -f "$state_file"

"$run" --prefix "$prefix" "$work/kelbrano.exe" >"$work/stdout" 2>"$work/stderr"
status=$?
want="Failed to setup app: WebView2Loader.dll could not be loaded (error 126)"
got=$(tr -d '\r' <"$work/stderr")
[ "$status" -ne 0 ] || { echo "FAIL: status 0" >&2; exit 1; }
[ "$got" = "$want" ] || { echo "FAIL: standard error was: $got" >&2; exit 1; }
[ -n "$state_file" ] && [ -e "$state_file" ] && { echo "FAIL: the window-state file was written" >&2; exit 1; }
echo "loader_missing: status $status and the loader named"
exit 0
