"""A Secret Service that takes every call and never answers: owns org.freedesktop.secrets on the
session bus and drops each incoming method call. Prints "ready" once it owns the name and runs
until it is terminated."""

import signal
import sys

from gi.repository import Gio, GLib


def drop_calls(connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        return None
    return message


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.add_filter(drop_calls)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", ("org.freedesktop.secrets", 4)),
                          GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)[0]
    if owned != 1:
        print("the name org.freedesktop.secrets is taken", file=sys.stderr)
        return 1
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
