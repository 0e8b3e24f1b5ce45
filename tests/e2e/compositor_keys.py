#!/usr/bin/python3
# Presses keys in a mutter session as its own keyboard would, through
# mutter's remote-desktop interface on the session bus. Reads one request a
# line on stdin, "<keysym> <keysym>..." (hexadecimal X keysyms, a chord:
# pressed in order, released in reverse), and answers "ok" or "error <why>"
# for each. The remote-desktop session lives as long as this process.
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = 'org.gnome.Mutter.RemoteDesktop'


def call(bus, path, interface, method, args=None, reply=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = call(bus, '/org/gnome/Mutter/RemoteDesktop', BUS_NAME, 'CreateSession', None, '(o)')[0]
    call(bus, session, BUS_NAME + '.Session', 'Start')
    print('ready', flush=True)
    for line in sys.stdin:
        try:
            keys = [int(k, 16) for k in line.split()]
            for k in keys:
                call(bus, session, BUS_NAME + '.Session', 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (k, True)))
            for k in reversed(keys):
                call(bus, session, BUS_NAME + '.Session', 'NotifyKeyboardKeysym', GLib.Variant('(ub)', (k, False)))
            print('ok', flush=True)
        except Exception as e:  # report and go on: the test decides
            print('error', str(e).replace('\n', ' '), flush=True)


main()
