#!/usr/bin/python3
# Prints the accessibility tree of the program with the given process id as
# JSON: one object a node, with its role, name, text, place on the screen and
# states (showing, focused, enabled).
# a11y_tree.py <pid> [<wait in ms for each program's answer>]
import json
import sys

import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi


def walk(node, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ''
        text = ''
        try:
            t = node.get_text_iface()
            if t is not None:
                text = t.get_text(0, t.get_character_count())
        except Exception:
            pass
        box = None
        try:
            e = node.get_extents(Atspi.CoordType.SCREEN)
            box = {'x': e.x, 'y': e.y, 'width': e.width, 'height': e.height}
        except Exception:
            pass
        states = []
        try:
            s = node.get_state_set()
            states = [n for n, st in (('showing', Atspi.StateType.SHOWING), ('focused', Atspi.StateType.FOCUSED),
                                      ('enabled', Atspi.StateType.ENABLED)) if s.contains(st)]
        except Exception:
            pass
        out.append({'role': role, 'name': name, 'text': text, 'box': box, 'states': states})
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), out, depth + 1)
    except Exception:
        pass


def main():
    pid = int(sys.argv[1])
    # With a wait in milliseconds: a program that does not answer within it
    # (a web process held by a page's alert) is left out of the tree, in
    # place of the long wait given to programs starting up.
    if len(sys.argv) > 2:
        Atspi.set_timeout(int(sys.argv[2]), int(sys.argv[2]))
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, out)
        except Exception:
            pass
    print(json.dumps(out))


if __name__ == '__main__':
    main()
