#!/usr/bin/python3
# What a screen reader finds in the running QuillonAgent, read through the
# accessibility bus (AT-SPI) and driven with the keyboard (xdotool):
#   access_atspi.py STEP [ARGS]
# Steps (each prints what it found and exits 1 on a fault):
#   dump TITLE            every control of the window titled TITLE...: role,
#                         name, description, key binding; fails when a control
#                         that takes input has no name
#   field NAME DESC       the status field described DESC has the name NAME
#   shown WORDS DESC      the status field described DESC is on screen and its
#                         name ends with ", WORDS" (the words of its colour)
#   focus TITLE           the focused control of that window; fails when it is
#                         a push button (an action under the keyboard)
#   focused NAME          some window's focused control is named NAME
#   press TITLE NAME      presses the button NAME... of that window, as a
#                         screen reader does
#   watch DESC SECONDS    prints every name the field described DESC is given
#                         while SECONDS pass (announced changes)
import sys
import time

import pyatspi
from gi.repository import GLib

INPUT_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_LIST, pyatspi.ROLE_SLIDER,
}


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "QuillonAgent":
            return a
    return None


def windows():
    a = app()
    return [] if a is None else [a.getChildAtIndex(i) for i in range(a.childCount)]


def window(title):
    for w in windows():
        if w is not None and w.name.startswith(title):
            return w
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labelled_by(node):
    for rel in node.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY and rel.getNTargets() > 0:
            return rel.getTarget(0).name
    return ""


def key_binding(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return ""
    for i in range(action.nActions):
        binding = action.getKeyBinding(i)
        if binding:
            return binding
    return ""


def called(node):
    """What a screen reader calls a control: a combo box by its label."""
    if node.getRole() == pyatspi.ROLE_COMBO_BOX:
        return labelled_by(node)
    return node.name or labelled_by(node)


def field(desc):
    for w in windows():
        for node, _ in walk(w):
            if node.description == desc and node.getRole() == pyatspi.ROLE_LABEL:
                return node
    return None


def step_dump(title):
    w = window(title)
    if w is None:
        print("no window", title, "among", [x.name for x in windows() if x is not None])
        return 1
    print("window %r (%s)" % (w.name, w.getRoleName()))
    faults = 0
    for node, depth in walk(w):
        if node is w or not showing(node):
            continue
        role = node.getRole()
        line = "%s%s %r" % ("  " * depth, node.getRoleName(), node.name)
        if node.description:
            line += " desc=%r" % node.description
        label = labelled_by(node)
        if label:
            line += " labelled-by=%r" % label
        binding = key_binding(node)
        if binding:
            line += " key=%r" % binding
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            line += " FOCUSED"
        if role in INPUT_ROLES and not called(node).strip():
            line += "   <-- NO NAME"
            faults += 1
        print(line)
    return 1 if faults else 0


def step_field(name, desc):
    node = field(desc)
    if node is None:
        print("no field described", repr(desc))
        return 1
    print("field %r: %r" % (desc, node.name))
    return 0 if node.name == name else 1


def step_shown(words, desc):
    node = field(desc)
    if node is None:
        print("no field described", repr(desc))
        return 1
    print("field %r: %r%s" % (desc, node.name, "" if showing(node) else " (not shown)"))
    return 0 if showing(node) and node.name.endswith(", " + words) else 1


def step_focus(title):
    w = window(title)
    if w is None:
        print("no window", title)
        return 1
    for node, _ in walk(w):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            print("focus: %s %r" % (node.getRoleName(), node.name))
            return 1 if node.getRole() == pyatspi.ROLE_PUSH_BUTTON else 0
    print("focus: the window itself")
    return 0


def step_focused(name):
    for w in windows():
        if w is None:
            continue
        for node, _ in walk(w):
            if node.getState().contains(pyatspi.STATE_FOCUSED) and node.name == name:
                return 0
    return 1


def step_press(title, name):
    w = window(title)
    if w is None:
        print("no window", title)
        return 1
    for node, _ in walk(w):
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name.startswith(name) and showing(node):
            node.queryAction().doAction(0)
            return 0
    print("no button", repr(name))
    return 1


def step_watch(desc, seconds):
    node = field(desc)
    if node is None:
        print("no field described", repr(desc))
        return 1
    seen = []

    def on_event(event):
        if event.source == node or (event.source and event.source.description == desc):
            seen.append(event.source.name)
            print("announced %r: %r" % (desc, event.source.name), flush=True)

    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")
    end = time.monotonic() + float(seconds)
    ctx = GLib.MainContext.default()
    while time.monotonic() < end:
        ctx.iteration(False)
        time.sleep(0.01)
    pyatspi.Registry.deregisterEventListener(on_event, "object:property-change:accessible-name")
    return 0 if seen else 1


def main(argv):
    steps = {"dump": step_dump, "field": step_field, "focus": step_focus, "focused": step_focused,
             "shown": step_shown,
             "press": step_press, "watch": step_watch}
    if len(argv) < 2 or argv[1] not in steps:
        print(__doc__ or "usage: access_atspi.py STEP ARGS")
        return 2
    return steps[argv[1]](*argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
