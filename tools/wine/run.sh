#!/bin/sh
# Runs a Windows program under Wine in a private prefix.
#
#   run.sh [--engine] [--prefix DIR] program.exe [arguments...]
#
# DIR (or $KELBRANO_WINE_PREFIX) is the Wine prefix; it is created on first
# use and never defaults to ~/.wine. The program's exit status is passed on.
#
# Graphics: Wine's null driver, so that windows exist without an X display.
# With KELBRANO_WINE_X11=1 and DISPLAY set, the program runs on that X
# display instead, in a second prefix DIR-x11.
# With KELBRANO_WINE_DPI=N the display has N dots per inch (96 is a scale of
# 1), in a prefix of its own DIR-dpiN.
#
# A persistent wineserver (and wineboot) is started once per prefix and
# reused by later calls: without it every program whose output goes to a pipe
# waits for the server to come up and go down again. The server ends
# $KELBRANO_WINE_PERSIST seconds (default 120) after its last program.
#
# --engine runs the program with a real web engine behind its WebView2
# interfaces: a copy of the program, unchanged, in a folder of its own with
# the stand-in WebView2Loader.dll beside it, and the engine helper (WebKitGTK,
# in a window of its own) that the stand-in drives. Both are on the X display
# (DISPLAY; Wine's X11 driver, as with KELBRANO_WINE_X11=1), and hand-offs go
# through Wine's own opener (winebrowser). The stand-in's folder is
# $KELBRANO_ENGINE_DIR, by default tests/wine_engine/engine in the program's
# build folder (WebView2Loader.dll and kelbrano-engine-helper); the helper's
# output goes to $KELBRANO_ENGINE_LOG (default: nowhere).
set -eu

prefix="${KELBRANO_WINE_PREFIX:-}"
engine=0
while :; do
  case "${1:-}" in
    --prefix) prefix="$2"; shift 2 ;;
    --engine) engine=1; shift ;;
    *) break ;;
  esac
done
if [ -z "$prefix" ]; then
  echo "run.sh: no Wine prefix given (--prefix DIR or KELBRANO_WINE_PREFIX)" >&2
  exit 2
fi
if [ $# -eq 0 ]; then
  echo "usage: run.sh [--engine] [--prefix DIR] program.exe [arguments...]" >&2
  exit 2
fi
if [ "$engine" = 1 ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: --engine needs an X display (DISPLAY)" >&2
    exit 2
  fi
  export KELBRANO_WINE_X11=1
  source_program="$1"
  engine_dir="${KELBRANO_ENGINE_DIR:-$(dirname "$1")/tests/wine_engine/engine}"
  for f in WebView2Loader.dll kelbrano-engine-helper; do
    if [ ! -e "$engine_dir/$f" ]; then
      echo "run.sh: no $f in $engine_dir (build the Windows tests, and the native build's)" >&2
      exit 2
    fi
  done
fi

graphics=null
if [ "${KELBRANO_WINE_X11:-0}" = "1" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: KELBRANO_WINE_X11=1 needs an X display (DISPLAY)" >&2
    exit 2
  fi
  graphics=x11
  prefix="$prefix-x11"
else
  unset DISPLAY
fi
dpi="${KELBRANO_WINE_DPI:-}"
case "$dpi" in
  "") ;;
  *[!0-9]*) echo "run.sh: KELBRANO_WINE_DPI must be a number" >&2; exit 2 ;;
  *) prefix="$prefix-dpi$dpi" ;;
esac

mkdir -p "$(dirname "$prefix")"
prefix="$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")"
export WINEPREFIX="$prefix"
export WINEDEBUG="${KELBRANO_WINEDEBUG:--all}"
persist="${KELBRANO_WINE_PERSIST:-120}"

# One caller at a time sets the prefix up; no child may inherit the lock (fd 9).
(
  flock 9
  if [ ! -f "$prefix/.kelbrano-ready" ]; then
    # No Mono or Gecko installer prompts while the prefix is made.
    WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i </dev/null >/dev/null 2>&1 9>&-
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics" /f </dev/null >/dev/null 2>&1 9>&-
    if [ -n "$dpi" ]; then
      wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1 9>&-
    fi
    # Restart so that the desktop comes up with these settings.
    wineserver -k >/dev/null 2>&1 9>&- || true
    wineserver -w >/dev/null 2>&1 9>&- || true
    touch "$prefix/.kelbrano-ready"
  fi
  if [ "$graphics" = x11 ]; then
    # The desktop process stays on the display it started on.
    if [ "$(cat "$prefix/.kelbrano-display" 2>/dev/null || true)" != "$DISPLAY" ]; then
      wineserver -k >/dev/null 2>&1 9>&- || true
      wineserver -w >/dev/null 2>&1 9>&- || true
      printf '%s\n' "$DISPLAY" > "$prefix/.kelbrano-display"
    fi
  fi
  # Status 0: a new server was started (an existing one answers 2). The
  # processes that stay with the server (services, the desktop) are started
  # here, away from the caller's standard streams: a test runner would
  # otherwise wait for them to close its output pipe.
  if wineserver "-p$persist" </dev/null >/dev/null 2>&1 9>&-; then
    setsid wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"

if [ "$engine" = 0 ]; then
  exec wine "$@"
fi

# The program, unchanged, with the stand-in loader beside it.
work=$(mktemp -d)
helper_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP INT TERM
program="$work/$(basename "$1")"
shift
cp "$source_program" "$program"
cp "$engine_dir/WebView2Loader.dll" "$work/"
GDK_BACKEND=x11 "$engine_dir/kelbrano-engine-helper" >"$work/port" 2>>"${KELBRANO_ENGINE_LOG:-/dev/null}" &
helper_pid=$!
i=0
until grep -q '^port ' "$work/port" 2>/dev/null; do
  if [ $i -ge 200 ] || ! kill -0 "$helper_pid" 2>/dev/null; then
    echo "run.sh: the engine helper did not start" >&2
    exit 2
  fi
  sleep 0.05
  i=$((i + 1))
done
export KELBRANO_ENGINE_PORT="$(sed -n 's/^port //p' "$work/port")"
wine "$program" "$@" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"
