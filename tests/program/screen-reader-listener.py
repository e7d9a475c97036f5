#!/usr/bin/python3
# Listens on the accessibility bus as a screen reader does and prints, one
# JSON object a line, what one application sends there: "ready" once the
# listeners are registered, "application" once the application is on the
# bus (a screen reader started later finds it there), and "event" for each
# of its events, with the source's role, name and, for a value, its range.
# It also answers a line "focus" on its input with the focused object of the
# application ("focused"), asked of the tree as a screen reader asks it.
#
# Usage: screen-reader-listener.py APPLICATION_NAME
# Runs with the distribution's python3: pyatspi is a Debian package.
import json
import sys

import pyatspi
from gi.repository import GLib

EVENTS = [
    'object:state-changed:showing',
    'object:state-changed:focused',
    'object:property-change:accessible-name',
    'object:property-change:accessible-description',
    'object:property-change:accessible-value',
    'object:children-changed',
    'object:text-changed',
    'object:announcement',
    'focus:',
    'window:activate',
]

application_name = sys.argv[1]
found = False


def say(what):
    sys.stdout.write(json.dumps(what) + '\n')
    sys.stdout.flush()


def describe(accessible):
    facts = {'role': '', 'name': ''}
    try:
        facts['role'] = accessible.getRoleName()
        facts['name'] = accessible.name or ''
        value = accessible.queryValue()
        facts['value'] = [value.minimumValue, value.currentValue, value.maximumValue]
    except Exception:  # the object went away, or has no value
        pass
    return facts


def ours(event):
    try:
        application = event.host_application or event.source.getApplication()
        return application is not None and application.name == application_name
    except Exception:
        return False


def on_event(event):
    if not ours(event):
        return
    data = event.any_data
    if hasattr(data, 'get_value'):  # a GValue: a new name, an inserted text
        data = data.get_value()
    if not isinstance(data, (str, int, float, bool)):
        data = None
    say({'kind': 'event', 'type': event.type, 'detail1': event.detail1, 'data': data, **describe(event.source)})


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        child = desktop.getChildAtIndex(index)
        if child is not None and child.name == application_name:
            return child
    return None


def look_for_application():
    global found
    if not found and application() is not None:
        found = True
        say({'kind': 'application', 'name': application_name})
    return True


# The innermost focused object: the window and the page's view hold the
# focus as well as the control inside them.
def focused_in(accessible, depth=0):
    if accessible is None or depth > 80:
        return None
    try:
        for index in range(accessible.childCount):
            inner = focused_in(accessible.getChildAtIndex(index), depth + 1)
            if inner is not None:
                return inner
        if accessible.getState().contains(pyatspi.STATE_FOCUSED):
            return accessible
    except Exception:
        pass
    return None


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    if line.strip() == 'focus':
        target = focused_in(application())
        say({'kind': 'focused', **(describe(target) if target is not None else {'role': '', 'name': ''})})
    return True


pyatspi.Registry.registerEventListener(on_event, *EVENTS)
GLib.timeout_add(200, look_for_application)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
say({'kind': 'ready'})
pyatspi.Registry.start()
