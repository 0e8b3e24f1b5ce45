#!/usr/bin/python3
# A recording notification service for the end-to-end tests: owns
# org.freedesktop.Notifications on the session bus it is started on, writes
# every notification it is given to a log (one JSON object a line), and
# invokes actions when the test asks through its own Invoke method:
#   gdbus call --session --dest org.freedesktop.Notifications \
#     --object-path /org/freedesktop/Notifications \
#     --method org.kelbrano.TestNotifications.Invoke <id> <action> <token>
# Prints "ready" once the name is owned.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = 'org.freedesktop.Notifications'
TEST_IFACE = 'org.kelbrano.TestNotifications'
PATH = '/org/freedesktop/Notifications'


class Server(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log
        self.next_id = 1

    def record(self, entry):
        with open(self.log, 'a') as f:
            f.write(json.dumps(entry) + '\n')

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['actions', 'body']

    @dbus.service.method(IFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('recorder', 'kelbrano-tests', '1', '1.2')

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) or self.next_id
        self.next_id = max(self.next_id, nid + 1)
        self.record({'event': 'notify', 'id': nid, 'app_name': str(app_name), 'app_icon': str(app_icon),
                     'summary': str(summary), 'body': str(body), 'actions': [str(a) for a in actions],
                     'hints': {str(k): str(v) for k, v in hints.items()}})
        return nid

    @dbus.service.method(IFACE, in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        self.record({'event': 'close', 'id': int(nid)})
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(IFACE, signature='uu')
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(IFACE, signature='us')
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(IFACE, signature='us')
    def ActivationToken(self, nid, token):
        pass

    @dbus.service.method(TEST_IFACE, in_signature='uss', out_signature='')
    def Invoke(self, nid, action, token):
        if token:
            self.ActivationToken(nid, token)
        self.ActionInvoked(nid, action)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    server = Server(bus, sys.argv[1])
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
