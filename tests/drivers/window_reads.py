#!/usr/bin/env python3
"""What the window shows, read as a screen reader reads it (AT-SPI), for the window's cases in
the rig's guest (tests/drivers/guest_window.sh). Runs inside the X server and the D-Bus session
the tool was started in (with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).

  window_reads.py PID box     the text of the message box shown now, or nothing
  window_reads.py PID boxes   how many message boxes are shown now
  window_reads.py PID link    "connect on|off, send on|off, reading shown|hidden" ("1. Conectar",
                              "6. Gravar Novas Configs Na Placa", "Lendo dados ...")
  window_reads.py PID console how many characters the console holds, and its last 40
"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TITLE = "TARVEK Programmer - Repeater Controller"  # every message box's caption


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def windows_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None:
                    yield window


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def boxes(pid):
    return [w for w in windows_of(pid) if w.get_name() == TITLE and showing(w)]


def box_text(box):
    return "\n".join(n.get_name() for n in walk(box)
                     if n.get_role() == Atspi.Role.LABEL and n.get_name())


def link(pid):
    frame = next((w for w in windows_of(pid) if w.get_role() == Atspi.Role.FRAME), None)
    if frame is None:
        return "no window"
    look = {}
    for node in walk(frame):
        name, role = node.get_name(), node.get_role()
        states = node.get_state_set()
        if role == Atspi.Role.PUSH_BUTTON and name in ("1. Conectar",
                                                       "6. Gravar Novas Configs Na Placa"):
            look[name] = "on" if states.contains(Atspi.StateType.ENABLED) else "off"
        elif role == Atspi.Role.LABEL and name.startswith("Lendo dados"):
            look["reading"] = "shown" if states.contains(Atspi.StateType.SHOWING) else "hidden"
    return (f"connect {look.get('1. Conectar', '?')}, "
            f"send {look.get('6. Gravar Novas Configs Na Placa', '?')}, "
            f"reading {look.get('reading', 'hidden')}")


def console(pid):
    frame = next((w for w in windows_of(pid) if w.get_role() == Atspi.Role.FRAME), None)
    for node in walk(frame) if frame is not None else ():
        if node.get_state_set().contains(Atspi.StateType.MULTI_LINE):
            count = Atspi.Text.get_character_count(node)
            tail = Atspi.Text.get_text(node, max(0, count - 40), count)
            return f"{count} \"{tail}\""
    return "no console"


def main():
    pid, what = int(sys.argv[1]), sys.argv[2]
    if what == "box":
        shown = boxes(pid)
        if shown:
            print(box_text(shown[0]))
    elif what == "boxes":
        print(len(boxes(pid)))
    elif what == "link":
        print(link(pid))
    elif what == "console":
        print(console(pid))


if __name__ == "__main__":
    main()
