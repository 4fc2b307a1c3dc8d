#!/usr/bin/env python3
"""Reads the accessibility tree of a running program over AT-SPI (as a screen reader would) and
prints one line per object: depth, role, name. Usage: atspi_tree.py PID [PID…] (the program's
process and its web processes; the first with a document wins)."""
import sys

import pyatspi


def walk(acc, depth, out):
    try:
        role = acc.getRoleName()
        name = acc.name or ""
        states = acc.getState()
        focusable = states.contains(pyatspi.STATE_FOCUSABLE)
        showing = states.contains(pyatspi.STATE_SHOWING)
    except Exception:  # an object gone while being read
        return
    out.append((depth, role, name, focusable, showing))
    if depth > 40:
        return
    for i in range(acc.childCount):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pids = {int(p) for p in sys.argv[1:]}
    desktop = pyatspi.Registry.getDesktop(0)
    lines = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            pid = app.get_process_id()
        except Exception:
            continue
        if pid in pids or not pids:
            walk(app, 0, lines)
    for depth, role, name, focusable, showing in lines:
        flags = ("F" if focusable else "-") + ("S" if showing else "-")
        print(f"{depth}\t{flags}\t{role}\t{name}")


if __name__ == "__main__":
    main()
