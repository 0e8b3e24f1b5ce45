#!/usr/bin/env bash
# with-session.sh [OPTIONS] [--] COMMAND...: runs COMMAND inside a private
# desktop session of its own and stops that session afterwards; the
# command's exit status is returned.
#
# The session: a D-Bus session bus, a runtime folder, and either an X
# display (Xvfb) with a window manager, or a Wayland compositor.
#
#   --wm NAME          X11 window manager: openbox (default), xfwm4,
#                      metacity, fluxbox, icewm, wmaker (Window Maker),
#                      awesome, jwm, mutter (mutter as an X11 window
#                      manager), or none.
#   --wayland mutter   a Wayland compositor instead of Xvfb: mutter,
#                      headless, with virtual monitors and Xwayland.
#                      WAYLAND_DISPLAY is set; DISPLAY names its Xwayland.
#   --xwayland         with --wayland mutter: COMMAND sees only mutter's
#                      Xwayland (DISPLAY), so programs run as X11 clients
#                      of it; mutter is their window manager.
#   --monitors N       monitors side by side (Wayland mutter: 1 or 2).
#   --scale S[,S...]   the monitors' scale factors, one for all or one a
#                      monitor from the left (Wayland: 1 or 2).
#   --size WxH         the size of each monitor (default 1920x1080).
#   --private-network  the session gets a network namespace of its own
#                      with only a loopback interface, so that sessions
#                      running side by side may use the same ports.
#
# Exported to COMMAND: DISPLAY and/or WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
# DBUS_SESSION_BUS_ADDRESS, and KELBRANO_SESSION (x11:<wm> or
# wayland:<compositor>, x11:mutter-xwayland with --xwayland),
# KELBRANO_SESSION_MONITORS and KELBRANO_SESSION_SCALE; XAUTHORITY for
# mutter's Xwayland.
set -uo pipefail

wm=openbox wayland= xwayland=0 monitors=1 scale=1 size=1920x1080 private_net=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=$2; shift 2 ;;
    --wayland) wayland=$2; shift 2 ;;
    --xwayland) xwayland=1; shift ;;
    --monitors) monitors=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --private-network) private_net=1; shift ;;
    --in-namespace) private_net=2; shift ;;
    --) shift; break ;;
    -*) echo "with-session: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: with-session.sh [OPTIONS] [--] COMMAND..." >&2; exit 2; }

# A network namespace of its own: re-run this script inside it.
if [ "$private_net" = 1 ]; then
  args=(--wm "$wm" --monitors "$monitors" --scale "$scale" --size "$size")
  [ -n "$wayland" ] && args+=(--wayland "$wayland")
  [ "$xwayland" = 1 ] && args+=(--xwayland)
  exec unshare --net -- "$0" --in-namespace "${args[@]}" -- "$@"
fi
if [ "$private_net" = 2 ]; then
  # A default route (over the loopback interface) makes the network count
  # as available, as on a machine that is online: GLib's network monitor,
  # and with it the engine's navigator.onLine, go by it.
  { ip link set lo up && ip route add default dev lo; } ||
    { echo "with-session: cannot set up the loopback network" >&2; exit 1; }
  # The test sites listen on fixed ports below 40000; the namespace's own
  # outgoing connections (the engine's, Wine's) take their local ports above
  # them, so that none holds a site's port when the site starts.
  echo "40000 60999" >/proc/sys/net/ipv4/ip_local_port_range ||
    { echo "with-session: cannot set the local port range" >&2; exit 1; }
fi

work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
  [ -n "${child:-}" ] && kill "$child" 2>/dev/null
  # Stop in the reverse order of starting.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "with-session: $1" >&2
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }; done
  exit 1
}

# Polls a condition for up to ten seconds.
wait_for() {
  for _ in $(seq 200); do eval "$1" && return 0; sleep 0.05; done
  return 1
}

mkdir -m 700 "$work/run" "$work/home"
export XDG_RUNTIME_DIR="$work/run"
unset WAYLAND_DISPLAY DISPLAY

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
wait_for '[ -S "$work/bus" ]' || fail "the D-Bus session did not start"

# The window manager and compositor see a home of their own.
session_env=(env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
  XDG_CACHE_HOME="$work/home/.cache" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1)

start_x11() {
  # The display number is chosen here, not with Xvfb's -displayfd alone: in
  # a network namespace of its own Xvfb finds every abstract socket free and
  # would take a number whose socket file another session's server holds
  # (the engine's sandboxed processes connect through that file). The lock
  # file that Xvfb takes for an explicit number settles a race.
  local n xvfb
  for _ in $(seq 50); do
    n=$((100 + RANDOM % 4000))
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    : >"$work/display"
    exec 3>"$work/display"
    Xvfb ":$n" -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    exec 3>&-
    wait_for '[ -s "$work/display" ] || ! kill -0 "$xvfb" 2>/dev/null'
    if [ -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null; then
      pids+=("$xvfb")
      break
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
  done
  [ -n "$xvfb" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  case "$wm" in
    openbox) "${session_env[@]}" openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
    xfwm4) "${session_env[@]}" xfwm4 --compositor=off --sm-client-disable >"$work/wm.log" 2>&1 & ;;
    metacity) "${session_env[@]}" metacity --sm-disable --no-composite >"$work/wm.log" 2>&1 & ;;
    fluxbox) "${session_env[@]}" fluxbox -no-slit -no-toolbar >"$work/wm.log" 2>&1 & ;;
    icewm) "${session_env[@]}" icewm >"$work/wm.log" 2>&1 & ;;
    wmaker) "${session_env[@]}" wmaker --no-clip --no-dock >"$work/wm.log" 2>&1 & ;;
    awesome) "${session_env[@]}" awesome >"$work/wm.log" 2>&1 & ;;
    jwm) "${session_env[@]}" jwm >"$work/wm.log" 2>&1 & ;;
    mutter) "${session_env[@]}" mutter --x11 --sm-disable >"$work/wm.log" 2>&1 & ;;
    none) return 0 ;;
    *) fail "unknown window manager $wm" ;;
  esac
  pids+=($!)
  # Ready once the window manager has claimed the screen (EWMH check window).
  wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    fail "the window manager $wm did not start"
  export KELBRANO_SESSION="x11:$wm"
}

# Arranges mutter's virtual monitors side by side, left to right, at the
# session's scale factor, through mutter's display configuration interface
# (a temporary configuration; the headless back-end lays monitors out in
# physical pixels).
mutter_arrange_monitors() {
  local dc=(gdbus call --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig)
  local state serial mode logical="" x=0 i scales s
  IFS=, read -ra scales <<<"$scale"
  state=$("${dc[@]}" --method org.gnome.Mutter.DisplayConfig.GetCurrentState) || return 1
  serial=$(grep -oE '^\(uint32 [0-9]+' <<<"$state" | grep -oE '[0-9]+$')
  mode=$(grep -oE "'${size}@[0-9.]+'" <<<"$state" | head -n1)
  [ -n "$serial" ] && [ -n "$mode" ] || return 1
  for ((i = 0; i < monitors; i++)); do
    s=${scales[i]:-${scales[0]}}
    logical+="${logical:+, }($x, 0, $s.0, uint32 0, $([ $i = 0 ] && echo true || echo false), [('Meta-$i', $mode, @a{sv} {})])"
    x=$((x + ${size%x*}))
  done
  "${dc[@]}" --method org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig \
    "uint32 $serial" "uint32 1" "[$logical]" "@a{sv} {}" >/dev/null
}

start_mutter() {
  local vm=()
  for ((i = 0; i < monitors; i++)); do vm+=(--virtual-monitor "$size"); done
  "${session_env[@]}" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" mutter --headless --wayland "${vm[@]}" \
    --wayland-display=wayland-kelbrano --sm-disable >"$work/compositor.log" 2>&1 &
  pids+=($!)
  wait_for '[ -S "$XDG_RUNTIME_DIR/wayland-kelbrano" ]' || fail "mutter did not start"
  export WAYLAND_DISPLAY=wayland-kelbrano
  wait_for 'gdbus introspect --session --dest org.gnome.Mutter.DisplayConfig --object-path /org/gnome/Mutter/DisplayConfig >/dev/null 2>&1' &&
    mutter_arrange_monitors || fail "mutter's monitors could not be arranged"
  # Xwayland: mutter starts it and holds its socket; its display number is
  # in the log.
  if wait_for 'grep -qE "Using public X11 display :[0-9]+" "$work/compositor.log"'; then
    export DISPLAY=$(grep -oE "Using public X11 display :[0-9]+" "$work/compositor.log" | head -n1 | grep -oE ":[0-9]+")
    # Xwayland lets in the clients that hold mutter's cookie.
    local auth
    auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -n1)
    [ -n "$auth" ] && export XAUTHORITY="$auth"
  fi
  export KELBRANO_SESSION="wayland:mutter"
  if [ "$xwayland" = 1 ]; then
    [ -n "${DISPLAY:-}" ] || fail "mutter did not start Xwayland"
    unset WAYLAND_DISPLAY
    export KELBRANO_SESSION="x11:mutter-xwayland"
  fi
}

case "$wayland" in
  "") start_x11 ;;
  mutter) start_mutter ;;
  *) fail "unknown compositor $wayland" ;;
esac
export KELBRANO_SESSION_MONITORS="$monitors" KELBRANO_SESSION_SCALE="$scale"

"$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"
