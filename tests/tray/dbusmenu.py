"""Reads and clicks a tray icon's menu over D-Bus, as a desktop panel does.

Needs tools/sni-watcher.py on the same session bus: the icon registers with it, and the
watcher's RegisteredStatusNotifierItems names the item ("<bus name><object path>").

    item = wait_for_item()                       # the first registered item
    entries = read_menu(item)                    # [MenuEntry(...), ...] in menu order
    click(item, entry_by_label(entries, "Chat"))
    props = item_properties(item)                # {"Title": ..., "IconName": ..., ...}
"""
import time
from dataclasses import dataclass

from gi.repository import Gio, GLib

WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
           "org.kde.StatusNotifierWatcher")
ITEM_INTERFACES = ("org.kde.StatusNotifierItem", "org.freedesktop.StatusNotifierItem")
DBUSMENU = "com.canonical.dbusmenu"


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


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(bus_name, path, interface, method, params=None, reply=None, timeout_ms=3000):
    result = bus().call_sync(bus_name, path, interface, method, params,
                             GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, timeout_ms, None)
    return result.unpack() if result is not None else None


def get_property(bus_name, path, interface, name):
    return call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (interface, name)), "(v)")[0]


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


def wait_for(predicate, timeout=5.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(step)


def wait_for_item(timeout=5.0):
    return wait_for(lambda: (registered_items() or [None])[0], timeout, what="a tray item")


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
    """(revision, flat list of MenuEntry) from GetLayout(0, -1, [])."""
    menu_path = item_properties(item)["Menu"]
    revision, root = call(item.bus_name, menu_path, DBUSMENU, "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    entries = []

    def walk(node):
        dbus_id, props, children = node
        for child in children:
            child_id, child_props, grandchildren = child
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
    return layout(item)[1]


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
