"""On Wayland alone with no status-notifier watcher (no panel to show a tray icon): the program
starts without the system-tray fallback, which has nothing to show there, and prints no toolkit
critical or warning; a second start is still the way back to the main window."""

import os
import subprocess
import sys
import time
import unittest

from zel_e2e import (MAIN_TITLE, Program, page_reports, reset_sandbox, sway_focus,
                     toolkit_complaints, wait_for, wait_sway_focus, wait_sway_window)

OTHER_TITLE = "다른 프로그램"


class NoPanelTest(unittest.TestCase):
    def test_start_without_a_panel(self):
        self.assertNotIn("DISPLAY", os.environ, "a session without Xwayland")
        reset_sandbox()
        other = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(__file__), "other_window.py"),
             OTHER_TITLE])
        app = Program().start()
        try:
            wait_sway_window(MAIN_TITLE, timeout=20)
            wait_for("the console home page to load", lambda: page_reports("/"), 20)
            # The indicator gives up on a watcher after about 130 ms and asks for its fallback.
            time.sleep(2)
            sway_focus(OTHER_TITLE)
            second = Program("second").start()
            self.assertEqual(second.proc.wait(timeout=15), 0)
            wait_sway_focus(MAIN_TITLE)
            self.assertEqual(toolkit_complaints(app.output()), [])
        finally:
            out = app.output()
            app.stop()
            other.terminate()
            other.wait(timeout=5)
            if out:
                print("\n--- zel-desktop output ---\n" + out)


if __name__ == "__main__":
    unittest.main()
