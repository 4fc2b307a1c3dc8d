#!/usr/bin/python3
"""A minimal org.kde.StatusNotifierWatcher for headless sessions.

With it on the session bus, status-notifier items (tray icons) register and export their menus
over D-Bus as they would on a desktop panel. It records each registered item as
"<bus name><object path>" in the RegisteredStatusNotifierItems property and forgets an item when
its bus name leaves the bus.

Usage: sni-watcher.py [--ready-fd N]   (writes "ready\n" to fd N once the name is owned)
"""
import argparse
import os
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
INTERFACE_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, connection, ignore_first_registration=False):
        self.connection = connection
        # Tests: leave the first item registration unanswered and unrecorded, as a watcher does
        # whose answer gets lost.
        self.ignore_next_registration = ignore_first_registration
        self.unanswered = []
        self.items = []  # "<bus name><path>", in order of registration
        self.name_watches = {}  # bus name -> watch id
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML).interfaces[0]
        connection.register_object(PATH, info, self.on_call, self.on_get_property, None)

    def emit(self, signal_name, params=None):
        self.connection.emit_signal(None, PATH, NAME, signal_name, params)

    def changed(self):
        self.connection.emit_signal(
            None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            GLib.Variant("(sa{sv}as)", (NAME, {
                "RegisteredStatusNotifierItems": GLib.Variant("as", self.items)}, [])))

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            if self.ignore_next_registration:
                self.ignore_next_registration = False
                self.unanswered.append(invocation)  # kept, so it is never answered
                return
            service = params.unpack()[0]
            # Items pass either an object path (on their own connection) or a bus name.
            if service.startswith("/"):
                bus_name, object_path = sender, service
            else:
                bus_name, object_path = service, "/StatusNotifierItem"
            item = bus_name + object_path
            if item not in self.items:
                self.items.append(item)
                self.watch(bus_name)
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
                self.changed()
            invocation.return_value(None)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get_property(self, connection, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def watch(self, bus_name):
        if bus_name in self.name_watches:
            return
        self.name_watches[bus_name] = Gio.bus_watch_name_on_connection(
            self.connection, bus_name, Gio.BusNameWatcherFlags.NONE, None, self.on_vanished)

    def on_vanished(self, connection, bus_name):
        Gio.bus_unwatch_name(self.name_watches.pop(bus_name))
        gone = [i for i in self.items if i.startswith(bus_name + "/")]
        self.items = [i for i in self.items if i not in gone]
        for item in gone:
            self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))
        if gone:
            self.changed()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready-fd", type=int)
    parser.add_argument("--ignore-first-registration", action="store_true")
    args = parser.parse_args()
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(connection, args.ignore_first_registration)

    owned = []

    def acquired(_connection, _name):
        owned.append(True)
        watcher.emit("StatusNotifierHostRegistered")
        if args.ready_fd is not None:
            os.write(args.ready_fd, b"ready\n")
            os.close(args.ready_fd)

    def lost(_connection, _name):
        # Before the first acquisition this only means the request is queued behind an owner
        # that is still leaving (a watcher just stopped); the name comes once it has gone.
        if owned:
            print("sni-watcher: lost " + NAME, file=sys.stderr)
            loop.quit()

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, lambda: loop.quit() or False)
    loop.run()


if __name__ == "__main__":
    main()
