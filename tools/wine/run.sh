#!/bin/sh
# Runs a Windows program under Wine in a private prefix.
#
#   run.sh [--prefix DIR] program.exe [arguments...]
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
set -eu

prefix="${KELBRANO_WINE_PREFIX:-}"
if [ "${1:-}" = "--prefix" ]; then
  prefix="$2"
  shift 2
fi
if [ -z "$prefix" ]; then
  echo "run.sh: no Wine prefix given (--prefix DIR or KELBRANO_WINE_PREFIX)" >&2
  exit 2
fi
if [ $# -eq 0 ]; then
  echo "usage: run.sh [--prefix DIR] program.exe [arguments...]" >&2
  exit 2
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

exec wine "$@"
