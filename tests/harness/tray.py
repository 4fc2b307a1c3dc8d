"""Tray icons as a desktop panel meets them.

A status-notifier host (panel) reads an icon's menu and clicks it over D-Bus; this needs
tools/sni-watcher.py on the same session bus: the icon registers with it, and the watcher's
RegisteredStatusNotifierItems names the item ("<bus name><object path>").

    item = wait_for_item()                      # the first registered item
    menu(item)                                  # [(label, enabled, separator)], visible lines
    click_label(item, "Chat")                   # what the panel sends when the user picks it
    item_properties(item)["Title"]              # {"Title": ..., "IconName": ..., "Menu": ...}

Without a status-notifier host the icon is a system-tray icon; TrayHost docks it where xdotool
can click it.
"""

import subprocess
from dataclasses import dataclass

from gi.repository import GLib

from harness.bus import call, get_property
from harness.waiting import Lines, wait_for

WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
           "org.kde.StatusNotifierWatcher")
ITEM_INTERFACES = ("org.kde.StatusNotifierItem", "org.freedesktop.StatusNotifierItem")
DBUSMENU = "com.canonical.dbusmenu"

# Lines as menu() gives them.
SEPARATOR = ("", True, True)


def info(label):
    """A line that only shows something (disabled)."""
    return (label, False, False)


def action(label):
    """A line the user can pick."""
    return (label, True, False)


@dataclass(frozen=True)
class Item:
    bus_name: str
    path: str


@dataclass(frozen=True)
class MenuEntry:
    dbus_id: int  # the menu's own item number, used to click it
    label: str  # as a panel shows it: mnemonic escapes ("__") undone
    enabled: bool
    separator: bool
    visible: bool


def registered_items():
    """The items registered with the watcher; empty when there is no watcher."""
    try:
        names = get_property(*WATCHER, "RegisteredStatusNotifierItems")
    except GLib.Error:
        return []
    items = []
    for name in names:
        slash = name.index("/")
        items.append(Item(name[:slash], name[slash:]))
    return items


def wait_for_item(timeout=10.0):
    """The first item registered with the watcher, once there is one."""
    return wait_for("a tray item", lambda: (registered_items() or [None])[0], timeout, 0.05)


def item_properties(item):
    for interface in ITEM_INTERFACES:
        try:
            return call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                        GLib.Variant("(s)", (interface,)), "(a{sv})")[0]
        except GLib.Error:
            continue
    raise LookupError("no status-notifier item at " + item.bus_name + item.path)


def item_exists(item):
    try:
        item_properties(item)
        return True
    except LookupError:
        return False


def _panel_label(raw):
    # dbusmenu labels use "_" for mnemonics and "__" for a literal underscore.
    out, i = [], 0
    while i < len(raw):
        if raw[i] == "_":
            if raw[i + 1:i + 2] == "_":
                out.append("_")
            i += 2 if raw[i + 1:i + 2] == "_" else 1
            continue
        out.append(raw[i])
        i += 1
    return "".join(out)


def layout(item):
    """(revision, flat list of MenuEntry in menu order) from GetLayout(0, -1, [])."""
    menu_path = item_properties(item)["Menu"]
    revision, root = call(item.bus_name, menu_path, DBUSMENU, "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    entries = []

    def walk(node):
        _, _, children = node
        for child in children:
            child_id, child_props, _ = child
            entries.append(MenuEntry(
                dbus_id=child_id,
                label=_panel_label(child_props.get("label", "")),
                enabled=child_props.get("enabled", True),
                separator=child_props.get("type", "standard") == "separator",
                visible=child_props.get("visible", True)))
            walk(child)

    walk(root)
    return revision, entries


def read_menu(item):
    """Every entry of the menu, hidden ones included, in menu order."""
    return layout(item)[1]


def lines(entries):
    """The visible entries as a panel shows them: [(label, enabled, separator)]."""
    return [(e.label, e.enabled, e.separator) for e in entries if e.visible]


def menu(item):
    """The menu as a panel shows it: [(label, enabled, separator)], visible lines in order."""
    return lines(read_menu(item))


def entry_by_label(entries, label):
    for entry in entries:
        if entry.label == label:
            return entry
    raise LookupError("no menu entry labelled %r in %r" % (label, [e.label for e in entries]))


def click(item, entry):
    """Event(id, "clicked", <variant>, 0): what a panel sends when the user picks an item."""
    menu_path = item_properties(item)["Menu"]
    call(item.bus_name, menu_path, DBUSMENU, "Event",
         GLib.Variant("(isvu)", (entry.dbus_id, "clicked", GLib.Variant("s", ""), 0)))


def click_label(item, label):
    """Picks the menu entry with this label, as read now. When the program has rebuilt its menu
    between the reading and the click (the entry's id is gone), reads it again and picks again, as
    a user does with the new menu a panel then shows."""
    for attempt in range(3):
        try:
            return click(item, entry_by_label(read_menu(item), label))
        except GLib.GError as e:
            if attempt == 2 or "does not refer to a menu item" not in e.message:
                raise


class TrayHost:
    """tray_host (tests/tray/tray_host.cpp): a system-tray host, as a panel's notification area,
    that docks system-tray icons and reports where each can be clicked."""

    def __init__(self, path, timeout=10.0):
        self.proc = subprocess.Popen([path], stdout=subprocess.PIPE)
        self.out = Lines(self.proc.stdout)
        if self.out.line(timeout) != "ready":
            self.stop()
            raise AssertionError("the tray host did not start")

    def docked_at(self, timeout=20.0):
        """(x, y) on the screen of the next icon docked."""
        line = self.out.line(timeout)
        if not line or not line.startswith("docked "):
            raise AssertionError(f"no icon docked: {line!r}")
        return tuple(int(n) for n in line.split()[1:3])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc.stdout.close()
