#!/usr/bin/python3
# A recording settings portal for the end-to-end tests: owns
# org.freedesktop.portal.Desktop on the session bus it is started on and
# serves org.freedesktop.portal.Settings (version 2: ReadAll, Read, ReadOne,
# SettingChanged) with one setting, org.freedesktop.appearance color-scheme
# (0 no preference, 1 prefers dark, 2 prefers light). Every call is written
# to a log (one JSON object a line). The test changes the setting through
# its own method, which emits SettingChanged as a desktop does:
#   gdbus call --session --dest org.freedesktop.portal.Desktop \
#     --object-path /org/freedesktop/portal/desktop \
#     --method org.kelbrano.TestPortal.SetColorScheme <0|1|2>
# settings_portal.py <log> <initial color-scheme> [<version>]: version 1
# is a portal older than ReadOne, which answers Read only. Prints "ready"
# once the name is owned.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = 'org.freedesktop.portal.Settings'
TEST_IFACE = 'org.kelbrano.TestPortal'
PATH = '/org/freedesktop/portal/desktop'
NAMESPACE = 'org.freedesktop.appearance'
KEY = 'color-scheme'


class Portal(dbus.service.Object):
    def __init__(self, bus, log, scheme, version):
        super().__init__(bus, PATH)
        self.log = log
        self.scheme = scheme
        self.version = version

    def record(self, entry):
        with open(self.log, 'a') as f:
            f.write(json.dumps(entry) + '\n')

    def value(self):
        return dbus.UInt32(self.scheme, variant_level=1)

    def lookup(self, namespace, key):
        if namespace != NAMESPACE or key != KEY:
            raise dbus.exceptions.DBusException('no such setting', name='org.freedesktop.portal.Error.NotFound')
        return self.value()

    @dbus.service.method(IFACE, in_signature='as', out_signature='a{sa{sv}}')
    def ReadAll(self, namespaces):
        self.record({'call': 'ReadAll', 'namespaces': [str(n) for n in namespaces]})
        return {NAMESPACE: {KEY: self.value()}}

    @dbus.service.method(IFACE, in_signature='ss', out_signature='v')
    def ReadOne(self, namespace, key):
        self.record({'call': 'ReadOne', 'namespace': str(namespace), 'key': str(key)})
        if self.version < 2:
            raise dbus.exceptions.DBusException('no ReadOne', name='org.freedesktop.DBus.Error.UnknownMethod')
        return self.lookup(namespace, key)

    # The older form: the value inside one more variant.
    @dbus.service.method(IFACE, in_signature='ss', out_signature='v')
    def Read(self, namespace, key):
        self.record({'call': 'Read', 'namespace': str(namespace), 'key': str(key)})
        return dbus.UInt32(self.lookup(namespace, key), variant_level=2)

    @dbus.service.signal(IFACE, signature='ssv')
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        if interface == IFACE and prop == 'version':
            return dbus.UInt32(self.version)
        raise dbus.exceptions.DBusException('no such property', name='org.freedesktop.DBus.Error.InvalidArgs')

    @dbus.service.method(TEST_IFACE, in_signature='u', out_signature='')
    def SetColorScheme(self, scheme):
        self.scheme = int(scheme)
        self.record({'call': 'SetColorScheme', 'scheme': self.scheme})
        self.SettingChanged(NAMESPACE, KEY, self.value())


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName('org.freedesktop.portal.Desktop', bus, do_not_queue=True)
    Portal(bus, sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 2)
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
