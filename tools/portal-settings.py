#!/usr/bin/python3
"""A minimal desktop portal for headless Wayland sessions: org.freedesktop.portal.Desktop with the
Settings interface only, answering that the desktop sets nothing.

A Wayland desktop runs a portal; the engine's sandboxed web processes read the desktop's settings
(theme, fonts) through it, as GTK does in any sandbox. With this on the session bus they get an
empty answer, as from a desktop that keeps the defaults, instead of an error.

Usage: portal-settings.py
"""
import signal

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
INTERFACE_XML = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="ReadAll">
      <arg name="namespaces" type="as" direction="in"/>
      <arg name="value" type="a{{sa{{sv}}}}" direction="out"/>
    </method>
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/>
      <arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg name="namespace" type="s" direction="in"/>
      <arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg name="namespace" type="s"/>
      <arg name="key" type="s"/>
      <arg name="value" type="v"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def on_call(_conn, _sender, _path, _interface, method, _params, invocation):
    if method == "ReadAll":
        invocation.return_value(GLib.Variant("(a{sa{sv}})", ({},)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                     "the desktop sets nothing")


def on_get(_conn, _sender, _path, _interface, prop):
    return GLib.Variant("u", 2) if prop == "version" else None


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE_XML)
    bus.register_object(PATH, node.interfaces[0], on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None,
                                   lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
