#!/bin/sh
# The whole program under Wine, which has no WebView2 runtime: start-up, the
# configuration thread, the single-instance guard and window-state loading
# run, then the setup step finds no runtime, shows the task dialog, and
# start-up stops with "Failed to setup app: ..." and a non-zero status.
#
#   missing_runtime.sh <run.sh> <Wine prefix> <program.exe> <dialog_probe.exe> <identifier>
#
# Needs an X display (DISPLAY; the test runner's Xvfb) and xdotool: the
# program runs on Wine's X11 driver so that its dialog is a real window.
set -u
run=$1 prefix=$2 program=$3 probe=$4 identifier=$5

if [ -z "${DISPLAY:-}" ]; then
  echo "missing_runtime: needs an X display (DISPLAY)" >&2
  exit 1
fi
export KELBRANO_WINE_X11=1
work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*; do [ -f "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2; done
  exit 1
}

# The dialog's link opens the address with the default handler: under Wine
# that is winebrowser, which runs the browser named here.
here=$(cd "$(dirname "$0")" && pwd)
export KELBRANO_HANDOFF_LOG="$work/handoff.log"
"$run" --prefix "$prefix" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers \
  /d "$here/fake_handler.sh" /f >/dev/null 2>&1 || fail "could not set up winebrowser"
# The window-state file must not appear: the program never gets to its exit event.
state_dir=$("$run" --prefix "$prefix" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
state_file=$("$run" --prefix "$prefix" winepath -u "$state_dir\\$identifier\\.window-state.json" 2>/dev/null)
[ -n "$state_file" ] && rm -f "$state_file"

"$run" --prefix "$prefix" "$program" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

# 1. The dialog: found by its title, read from another process.
dialog=$(timeout 120 xdotool search --sync --name '^Error$' 2>/dev/null | head -n1)
[ -n "$dialog" ] || fail "no window titled Error appeared"
"$run" --prefix "$prefix" "$probe" "$identifier" >"$work/probe.crlf" 2>&1 || fail "the probe found no dialog"
tr -d '\r' <"$work/probe.crlf" >"$work/probe"
expect_line() {
  grep -qxF -- "$1" "$work/probe" || fail "the probe did not report: $1"
}
link='https://developer.microsoft.com/microsoft-edge/webview2/'
expect_line "title Error"
expect_line "control SysLink Could not find the WebView2 Runtime.\\n\\nMake sure it is installed or download it from <a href=\"$link\">$link</a>\\n\\nYou may have it installed on another user account, but it is not available for this one."
expect_line "control Button OK"
[ "$(grep -c '^control Button' "$work/probe")" -eq 1 ] || fail "the dialog has more than one button"
# The single-instance guard of this first instance holds its objects.
expect_line "mutex present"
expect_line "message-window present"

# 2. A second launch meanwhile hands over to the first and ends with 0.
"$run" --prefix "$prefix" "$program" >"$work/second.stdout" 2>"$work/second.stderr"
second=$?
[ "$second" -eq 0 ] || fail "the second instance ended with $second"
[ -s "$work/second.stderr" ] && fail "the second instance wrote to stderr"
xdotool search --name '^Error$' >/dev/null 2>&1 || fail "the dialog went away on a second launch"

# 3. The link: Tab to it, Return opens its address in the default browser.
xdotool key --window "$dialog" Tab 2>/dev/null
xdotool key --window "$dialog" Return 2>/dev/null
for _ in $(seq 100); do [ -s "$KELBRANO_HANDOFF_LOG" ] && break; sleep 0.1; done
[ "$(cat "$KELBRANO_HANDOFF_LOG" 2>/dev/null)" = "$link" ] || fail "the link did not open $link"

# 4. OK closes the dialog; window creation fails and start-up stops.
xdotool key --window "$dialog" Tab 2>/dev/null
xdotool key --window "$dialog" Return 2>/dev/null
for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end after the dialog closed"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -ne 0 ] || fail "the program ended with status 0"
[ "$(tr -d '\r' <"$work/stderr")" = "Failed to setup app: the WebView2 Runtime could not be found" ] ||
  fail "unexpected standard error"
[ "$(wc -l < "$KELBRANO_HANDOFF_LOG")" -eq 1 ] || fail "the link was opened more than once"
[ -n "$state_file" ] && [ -e "$state_file" ] && fail "the window-state file was written"
echo "missing_runtime: dialog, link, second launch, status $status and message as expected"
exit 0
