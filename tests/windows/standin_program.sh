#!/bin/sh
# The whole program under Wine with the stand-in engine behind its web view
# layer: an engine step failing with an HRESULT ends start-up with
# "Failed to setup app: ..." and a non-zero status and writes no window-state
# file; a window that opens and is closed closes its controller, saves the
# window state and ends with 0, having given the engine the profile folder
# of the packaged configuration and the default arguments. An engine that
# never answers (for the environment, the controller or the scripts) ends
# start-up the same way once the layer's wait limit has passed, and releases
# the single-instance guard: a launch meanwhile hands over to it, a launch
# after it is the program's first instance again. The window is visible
# before the engine is asked for its controller.
#
#   standin_program.sh <run.sh> <Wine prefix> <program.exe> <identifier>
set -u
run=$1 prefix=$2 program=$3 identifier=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*; do [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2; done
  failed=1
}
wine_value() { "$run" --prefix "$prefix" cmd /c echo "$1" 2>/dev/null | tr -d '\r'; }
appdata=$(wine_value %APPDATA%)
localappdata=$(wine_value %LOCALAPPDATA%)
state_file=$("$run" --prefix "$prefix" winepath -u "$appdata\\$identifier\\.window-state.json" 2>/dev/null)
[ -n "$state_file" ] || { echo "FAIL: no window-state path" >&2; exit 1; }

# The layer waits this many seconds for each answer of the engine.
export KELBRANO_STANDIN_WAIT=3

# Runs the program with KELBRANO_STANDIN=$1; leaves status, stderr and the log.
launch() {
  rm -f "$state_file" "$work/log" "$work/stderr"
  KELBRANO_STANDIN=$1 KELBRANO_STANDIN_LOG=$("$run" --prefix "$prefix" winepath -w "$work/log" 2>/dev/null) \
    "$run" --prefix "$prefix" "$program" >"$work/stdout" 2>"$work/stderr"
  status=$?
  tr -d '\r' <"$work/stderr" >"$work/stderr.txt"
}

# Each engine step failing with an HRESULT, and each answer never coming:
# the layer gives up after its limit.
while read -r mode text; do
  launch "$mode"
  [ "$status" -ne 0 ] || fail "$mode: the program ended with status 0"
  [ "$(cat "$work/stderr.txt")" = "Failed to setup app: $text" ] || fail "$mode: unexpected standard error"
  [ -e "$state_file" ] && fail "$mode: the window-state file was written"
  grep -q '^WebView::Navigate' "$work/log" 2>/dev/null && fail "$mode: a page was loaded"
done <<'CASES'
create_environment:80004005 the WebView2 environment could not be created (HRESULT 0x80004005)
environment_completed:80070005 the WebView2 environment could not be created (HRESULT 0x80070005)
create_controller:8007000E the WebView2 controller could not be created (HRESULT 0x8007000E)
controller_completed:80004004 the WebView2 controller could not be created (HRESULT 0x80004004)
stall:environment the WebView2 environment did not answer within 3 seconds
stall:controller the WebView2 controller did not answer within 3 seconds
stall:scripts the initialisation scripts were not confirmed within 3 seconds
CASES

# While one instance waits for a stalled engine, a second launch hands over
# to it and ends with 0; once the first has given up, the next launch is
# the first instance and runs.
rm -f "$work/stalled.log"
KELBRANO_STANDIN=stall:controller KELBRANO_STANDIN_WAIT=10 \
  KELBRANO_STANDIN_LOG=$("$run" --prefix "$prefix" winepath -w "$work/stalled.log" 2>/dev/null) \
  "$run" --prefix "$prefix" "$program" >/dev/null 2>"$work/stalled.stderr" &
stalled=$!
i=0
until grep -qx 'Environment::CreateCoreWebView2Controller' "$work/stalled.log" 2>/dev/null || [ $i -ge 100 ]; do
  sleep 0.1
  i=$((i + 1))
done
launch close
[ "$status" -eq 0 ] || fail "during a stall: the second launch ended with status $status"
grep -q '^WebView::Navigate' "$work/log" 2>/dev/null && fail "during a stall: the second launch loaded a page"
wait "$stalled"
[ $? -ne 0 ] || fail "stalled: the program ended with status 0"
[ "$(tr -d '\r' <"$work/stalled.stderr")" = "Failed to setup app: the WebView2 controller did not answer within 10 seconds" ] ||
  fail "stalled: unexpected standard error"

launch close
[ "$status" -eq 0 ] || fail "close: the program ended with status $status"
[ -s "$work/stderr.txt" ] && fail "close: the program wrote to standard error"
[ -s "$state_file" ] || fail "close: no window-state file"
grep -qx 'Controller::Close' "$work/log" || fail "close: the controller was not closed"
grep -qxF "user_data_folder $localappdata\\$identifier" "$work/log" || fail "close: not the packaged profile folder"
grep -qxF 'browser_arguments --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection' "$work/log" ||
  fail "close: not the engine's default arguments"
grep -qxF 'WebView::Navigate http://kelbrano.localhost/index.html' "$work/log" || fail "close: the launcher was not loaded"
grep -qx 'parent_visible 1' "$work/log" || fail "close: the window was hidden while the engine made its controller"

[ "$failed" -eq 0 ] && echo "standin_program: four failures, three stalls and a clean end of life as expected"
exit "$failed"
