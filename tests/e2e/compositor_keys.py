#!/usr/bin/python3
# Presses keys and clicks in a mutter session as its own keyboard and mouse
# would, through mutter's remote-desktop interface on the session bus. Reads
# one request a line on stdin and answers "ok" or "error <why>" for each:
#   <keysym> <keysym>...   a chord (hexadecimal X keysyms): pressed in order,
#                          released in reverse
#   pointer <x> <y>        moves the pointer to that point of the monitors'
#                          layout, in logical pixels: to the top-left corner
#                          first (motion stops at the edge), then from there
#   click <button> [<keysym>...]
#                          presses and releases a button (1 left, 2 middle,
#                          3 right), holding the keys (modifiers) meanwhile
# The remote-desktop session lives as long as this process.
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = 'org.gnome.Mutter.RemoteDesktop'
# Linux input event codes of the buttons.
BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}


def call(bus, path, interface, method, args=None, reply=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = call(bus, '/org/gnome/Mutter/RemoteDesktop', BUS_NAME, 'CreateSession', None, '(o)')[0]

    def notify(method, signature, *args):
        call(bus, session, BUS_NAME + '.Session', method, GLib.Variant(signature, args))

    call(bus, session, BUS_NAME + '.Session', 'Start')
    print('ready', flush=True)
    for line in sys.stdin:
        try:
            words = line.split()
            if words[0] == 'pointer':
                notify('NotifyPointerMotionRelative', '(dd)', -5000.0, -5000.0)
                notify('NotifyPointerMotionRelative', '(dd)', float(words[1]), float(words[2]))
            elif words[0] == 'click':
                held = [int(k, 16) for k in words[2:]]
                for k in held:
                    notify('NotifyKeyboardKeysym', '(ub)', k, True)
                notify('NotifyPointerButton', '(ib)', BUTTONS[int(words[1])], True)
                notify('NotifyPointerButton', '(ib)', BUTTONS[int(words[1])], False)
                for k in reversed(held):
                    notify('NotifyKeyboardKeysym', '(ub)', k, False)
            else:
                keys = [int(k, 16) for k in words]
                for k in keys:
                    notify('NotifyKeyboardKeysym', '(ub)', k, True)
                for k in reversed(keys):
                    notify('NotifyKeyboardKeysym', '(ub)', k, False)
            print('ok', flush=True)
        except Exception as e:  # report and go on: the test decides
            print('error', str(e).replace('\n', ' '), flush=True)


main()
