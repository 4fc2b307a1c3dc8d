"""Calls on the session bus (Gio, synchronous, with a time limit)."""

from gi.repository import Gio, GLib

DBUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(bus_name, path, interface, method, params=None, reply=None, timeout_ms=3000):
    """The method's unpacked reply (a tuple), or None for a reply type of None."""
    result = session_bus().call_sync(bus_name, path, interface, method, params,
                                     GLib.VariantType(reply) if reply else None,
                                     Gio.DBusCallFlags.NONE, timeout_ms, None)
    return result.unpack() if result is not None else None


def get_property(bus_name, path, interface, name):
    return call(bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (interface, name)), "(v)")[0]


def name_has_owner(name):
    return call(*DBUS, "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]


def activatable_names():
    return call(*DBUS, "ListActivatableNames", None, "(as)")[0]
