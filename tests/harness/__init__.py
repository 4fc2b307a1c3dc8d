"""Helpers shared by the tests that drive real desktop parts: tests/e2e (the whole program in a
private session) and tests/tray (the tray wrapper on its own).

    waiting  wait_for (the one polling loop) and Lines (a helper process's output, line by line)
    bus      calls on the session bus
    tray     tray icons as a desktop panel meets them: status-notifier items and their menus over
             D-Bus, and tray_host for the system-tray fallback
    display  the display picker: Xvfb on the first free display of a range (also a command, for
             tests/e2e/session.sh), and xdotool

Run them with /usr/bin/python3 (bus and tray need Debian's gi); put tests/ on the module path and
import them as `from harness import tray`.
"""
