"""Times the tray menu's answers as a panel reads them, in a process of its own so that nothing the
test does meanwhile delays its calls.

    tray_timing.py BUS_NAME MENU_PATH MAX_SECONDS

Reads the menu (com.canonical.dbusmenu.GetLayout) every 50 ms on a connection of its own and
prints one line per read, "<monotonic time of the call> <seconds it took>", until it is ended or
MAX_SECONDS have passed. A read that fails prints "<time> failed".
"""

import sys
import time

from gi.repository import Gio, GLib

INTERVAL = 0.05
CALL_LIMIT_MS = 10000


def main():
    bus_name, menu_path, max_seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    until = time.monotonic() + max_seconds
    while time.monotonic() < until:
        start = time.monotonic()
        try:
            bus.call_sync(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
                          Gio.DBusCallFlags.NONE, CALL_LIMIT_MS, None)
            print(f"{start:.3f} {time.monotonic() - start:.4f}", flush=True)
        except GLib.Error:
            print(f"{start:.3f} failed", flush=True)
        time.sleep(INTERVAL)


if __name__ == "__main__":
    main()
