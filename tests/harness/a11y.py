"""A program's accessibility tree as a screen reader reads it, over AT-SPI (python3-pyatspi):
every object with its role, name and whether it is shown and focusable, and pressing a button
the way an assistive technology does. The program must run with its accessibility bridge on
(NO_AT_BRIDGE unset)."""

from dataclasses import dataclass

import pyatspi


@dataclass
class Node:
    depth: int
    role: str
    name: str
    showing: bool
    focusable: bool
    focused: bool
    acc: object

    def line(self):
        flags = ("F" if self.focusable else "-") + ("S" if self.showing else "-")
        return f"{self.depth}\t{flags}\t{self.role}\t{self.name}"


def _walk(acc, depth, out):
    try:
        states = acc.getState()
        node = Node(depth, acc.getRoleName(), acc.name or "",
                    states.contains(pyatspi.STATE_SHOWING), states.contains(pyatspi.STATE_FOCUSABLE),
                    states.contains(pyatspi.STATE_FOCUSED), acc)
        count = acc.childCount
    except Exception:  # an object gone while being read
        return
    out.append(node)
    if depth > 40:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            _walk(child, depth + 1, out)


def tree(pid=None):
    """The objects of the application with process id `pid` (every application when None)."""
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        try:
            if pid is not None and app.get_process_id() != pid:
                continue
        except Exception:
            continue
        _walk(app, 0, out)
    return out


def find(nodes, role, name=None, showing=True):
    """The nodes with this role (and name, when given), shown ones only unless told otherwise."""
    return [n for n in nodes if n.role == role and (name is None or n.name == name)
            and (n.showing or not showing)]


def inside(nodes, role, name, inner_role):
    """The nodes of `inner_role` inside the first shown node of `role` (and `name`, when given)."""
    outer = find(nodes, role, name)
    if not outer:
        return []
    out = []
    for n in nodes[nodes.index(outer[0]) + 1:]:
        if n.depth <= outer[0].depth:
            break
        if n.role == inner_role:
            out.append(n)
    return out


def press(node):
    """Does the object's first action (a button's press), as an assistive technology would."""
    node.acc.queryAction().doAction(0)


def center(node):
    """The centre of the object on the screen, in pixels."""
    box = node.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2
