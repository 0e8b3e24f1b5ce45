#!/usr/bin/python3
# A window of another program of the session, standing in for the desktop's
# launcher (a dock, a file manager): it fills the monitor, says on stdout
# when it gains and loses the keyboard focus ("focus in", "focus out"), and
# for each click asks its toolkit for the token of a launch, as a launcher
# does before it starts a program, and prints it ("token <token>"). Under
# Wayland GDK asks the compositor for an xdg-activation token tied to the
# click.
import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gio, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def clicked(window, event):
    if event.type != Gdk.EventType.BUTTON_PRESS:
        return False
    context = window.get_display().get_app_launch_context()
    app = Gio.AppInfo.create_from_commandline('kelbrano', 'Kelbrano',
                                              Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    say('token', context.get_startup_notify_id(app, []))
    return False


window = Gtk.Window(title='Launcher')
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
window.connect('button-press-event', clicked)
window.connect('notify::is-active', lambda w, _: say('focus', 'in' if w.is_active() else 'out'))
window.connect('destroy', Gtk.main_quit)
window.maximize()
window.show_all()
Gtk.main()
