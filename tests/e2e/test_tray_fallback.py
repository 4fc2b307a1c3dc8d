"""The program on a desktop with no status-notifier host and no notification service, and starts
that fail while making the tray.

Needs a session without the watcher and the notification daemon (CTest sets both variables):

    ZEL_E2E_NO_SNI_WATCHER=1 ZEL_E2E_NO_NOTIFICATIONS=1 \\
        tests/e2e/session.sh <build> tests/e2e/test_tray_fallback.py -v

With no host the icon is a system-tray icon; tray_host (tests/tray/tray_host.cpp) docks it as a
panel's notification area does, where xdotool clicks it. The case "no indicator library" is the
tray wrapper's own (tests/tray/test_tray.py, test_without_the_library_a_status_icon_is_used).
"""

import os
import subprocess
import time
import unittest

from harness import bus
from harness.display import xdotool
from harness.tray import TrayHost
from zel_e2e import (BUILD, MAIN_TITLE, ROOT, Program, close_through_window_manager, is_viewable,
                     page_reports, shown, toolkit_complaints, wait_for, wait_window, windows)


class BusMonitor:
    """dbus-monitor on the session bus, for calls to a service that is not there."""

    def __init__(self, rule):
        self.path = os.path.join(ROOT, "bus-monitor.log")
        self.out = open(self.path, "w")
        self.proc = subprocess.Popen(["dbus-monitor", "--session", "--monitor", rule],
                                     stdout=self.out, stderr=subprocess.STDOUT)

    def text(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.out.close()


class FallbackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"):
            if bus.name_has_owner(name):
                raise AssertionError(f"{name} is on the bus: run with ZEL_E2E_NO_SNI_WATCHER=1 "
                                     "ZEL_E2E_NO_NOTIFICATIONS=1")

    def start_program(self):
        app = Program().start()

        def stop():
            app.stop()
            if app.output():
                print("\n--- zel-desktop output ---\n" + app.output())

        self.addCleanup(stop)
        main = wait_window(MAIN_TITLE, timeout=20)
        wait_for("the console home page to load", lambda: page_reports("/"), 20)
        return app, main

    def hide(self, wid):
        close_through_window_manager(wid)
        wait_for("the main window to be hidden", lambda: not is_viewable(wid))

    def test_1_system_tray_icon_without_a_panel_host_or_notification_service(self):
        host = TrayHost(os.path.join(BUILD, "tray_host"))
        self.addCleanup(host.stop)
        app, main = self.start_program()
        x, y = host.docked_at()
        xdotool("mousemove", x, y)

        # A right click opens the menu and leaves the window hidden.
        self.hide(main)
        xdotool("click", "3")
        time.sleep(1.0)
        self.assertFalse(is_viewable(main))
        xdotool("key", "Escape")

        # A left click (its release) shows it.
        xdotool("click", "1")
        wait_for("the main window to be shown", lambda: shown(main))

        # The menu works from the icon: Down skips the disabled header and the separator.
        # The fifth enabled item pastes a monitor token: an empty clipboard gives a notification,
        # sent to a bus with no notification service.
        monitor = BusMonitor("interface='org.freedesktop.Notifications'")
        self.addCleanup(monitor.stop)
        xdotool("mousemove", x, y)
        xdotool("click", "3")
        time.sleep(0.5)
        xdotool("key", "Down", "Down", "Down", "Down", "Down", "Return")
        wait_for("a notification to be sent", lambda: "member=Notify" in monitor.text())
        time.sleep(1.0)
        self.assertTrue(app.running())

        # Still serving its menu: the first enabled item shows the hidden window.
        self.hide(main)
        xdotool("mousemove", x, y)
        xdotool("click", "3")
        time.sleep(0.5)
        xdotool("key", "Down", "Return")
        wait_for("the main window to be shown", lambda: shown(main))
        self.assertTrue(app.running())

    def test_2_a_tray_that_cannot_be_made_ends_the_start(self):
        self.assertEqual(windows(MAIN_TITLE), [])
        for fault in ("menu", "icon"):
            with self.subTest(fault):
                run = subprocess.run([os.path.join(BUILD, "zel-desktop-faults"), fault],
                                     capture_output=True, text=True, timeout=30,
                                     stdin=subprocess.DEVNULL)
                self.assertNotEqual(run.returncode, 0)
                self.assertRegex(run.stderr, r"tray")
                self.assertEqual(windows(MAIN_TITLE), [])

    def test_3_starts_next_to_a_panel_are_quiet(self):
        # trayer is a real panel's notification area (XEmbed). The icon it docks used to make GDK
        # print a critical in about half of the starts, so a few starts are looked at.
        panel = subprocess.Popen(["trayer", "--edge", "bottom", "--height", "24", "--expand",
                                  "false"], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.addCleanup(panel.wait, 5)
        self.addCleanup(panel.terminate)
        wait_for("the panel", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "trayer"],
            capture_output=True, timeout=5).returncode == 0, timeout=10)
        for run in range(4):
            with self.subTest(run=run):
                app = Program(f"quiet-{run}").start()
                try:
                    wait_window(MAIN_TITLE, timeout=20)
                    wait_for("the console home page to load", lambda: page_reports("/"), 20)
                    time.sleep(1.0)  # the icon docks and draws
                    self.assertTrue(app.running())
                finally:
                    app.stop()
                self.assertEqual(toolkit_complaints(app.output()), [])


if __name__ == "__main__":
    unittest.main()
