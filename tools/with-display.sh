#!/usr/bin/env bash
# with-display.sh COMMAND...: runs COMMAND inside a private X display (Xvfb,
# with the openbox window manager) and a private D-Bus session, and stops
# both afterwards; the command's exit status is returned. The default
# session of tools/with-session.sh, which takes options for other window
# managers, Wayland compositors, monitors and scale factors.
exec "$(dirname "$0")/with-session.sh" -- "$@"
