"""The program on a Wayland desktop: headless sway, with Xwayland (session.sh ZEL_E2E_WAYLAND=
xwayland: the program takes GDK's X11 backend) or without it (=wayland: GDK's Wayland backend).

Another application's window has the focus whenever the program is asked for something, as on a
real desktop where the user works elsewhere and turns to the tray: a token copied with wl-copy and
pasted from the tray menu (read by the paste window, or pasted into it with Ctrl+V), `open` from
the tray, a second start, the chat item. Windows and the focus are read from sway's tree. One
program run; the steps build on each other in order. Last, no token anywhere the run left.
"""

import os
import re
import secrets
import subprocess
import sys
import time
import unittest

from harness import tray
from zel_e2e import (AUTH_TITLE, MAIN_TITLE, OutputTee, Program, close_sway_window, grim,
                     notifications, page_reports, reset_sandbox, sandbox_log, set_monitor,
                     stored_monitor_token, sway_focus, sway_windows, toolkit_complaints, wait_for,
                     wait_no_sway_window, wait_notification, wait_sway_focus, wait_sway_window,
                     with_token_scan, wl_clear, wl_copy, wtype, x_property)

TEE = OutputTee()
KEPT_LOGS = []
TOKENS = [f"zeld_{secrets.token_hex(20)}" for _ in range(2)]  # compared here only, never printed

XWAYLAND = bool(os.environ.get("DISPLAY"))
MODE = "xwayland" if XWAYLAND else "wayland"
OTHER_TITLE = "다른 프로그램"
PASTE_TITLE = "모니터링 토큰 붙여넣기"
CHAT_TITLE = "ZelCloud 대화"
PASTE_LABELS = ("모니터링 토큰 붙여넣기 (클립보드)", "모니터링 토큰 교체 (클립보드)")
CONNECTED = "모니터링 연결됨"


def paste_label(item):
    return next(label for label, *_ in tray.menu(item) if label in PASTE_LABELS)


class WaylandDesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reset_sandbox()
        cls.other = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(__file__), "other_window.py"),
             OTHER_TITLE])
        # Without Xwayland the program's requests to the compositor are written out, so that the
        # sign-in window's parent can be read there (they carry no token: the clipboard's text
        # travels through pipes, not in requests).
        env = {} if XWAYLAND else {"WAYLAND_DEBUG": "client"}
        cls.app = Program().start(env=env)
        try:
            wait_sway_window(OTHER_TITLE)
            cls.main = wait_sway_window(MAIN_TITLE, timeout=20)
            wait_for("the console home page to load", lambda: page_reports("/"), 20)
            cls.item = tray.wait_for_item(timeout=20)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        wl_clear()
        KEPT_LOGS.append(str(sandbox_log()))
        out = cls.app.output()
        cls.app.stop()
        cls.other.terminate()
        cls.other.wait(timeout=5)
        complaints = toolkit_complaints(out)
        if complaints:
            print("\n--- toolkit complaints ---\n" + "\n".join(complaints))

    def elsewhere(self):
        """The other application takes the focus."""
        sway_focus(OTHER_TITLE)

    def test_1_the_backend_follows_the_desktop(self):
        self.assertEqual(self.main["shell"], "xwayland" if XWAYLAND else "xdg_shell")

    def test_2_a_token_copied_elsewhere_is_pasted_from_the_tray(self):
        set_monitor(tokens=TOKENS[:1])
        self.elsewhere()
        wl_copy(TOKENS[0])
        seen = len(notifications())
        tray.click_label(self.item, paste_label(self.item))
        wait_notification(CONNECTED, after=seen, timeout=20)
        self.assertEqual(stored_monitor_token(), TOKENS[0])
        wait_no_sway_window(PASTE_TITLE)

    def test_3_the_paste_window_takes_a_token_pasted_with_ctrl_v(self):
        set_monitor(tokens=TOKENS)
        self.elsewhere()
        wl_clear()
        seen = len(notifications())
        tray.click_label(self.item, paste_label(self.item))
        window = wait_sway_window(PASTE_TITLE)
        wait_sway_focus(PASTE_TITLE)
        # It found nothing to read; the token is copied now and pasted by the user.
        wl_copy(TOKENS[1])
        wtype("-M", "ctrl", "v", "-m", "ctrl")
        time.sleep(0.5)
        print(f"\nscreenshot ({MODE}):", grim(f"wayland-{MODE}-paste-window.png", window))
        self.assertEqual(notifications()[seen:], [], "the paste went on before Enter")
        wtype("-k", "Return")
        wait_notification(CONNECTED, after=seen, timeout=20)
        self.assertEqual(stored_monitor_token(), TOKENS[1])
        wait_no_sway_window(PASTE_TITLE)

    def test_4_the_sign_in_window_is_placed_over_the_main_window(self):
        # No pointer in this session: the home page's login link is reached with Tab, as the page
        # reports.
        sway_focus(MAIN_TITLE)

        def on_login():
            focus = page_reports("/", "focus")
            if focus and focus[-1]["focused"] == "login":
                return True
            wtype("-k", "Tab")
            time.sleep(0.2)
            return False

        wait_for("the login link to have the focus", on_login, timeout=15, interval=0)
        wtype("-k", "Return")
        auth = wait_sway_window(AUTH_TITLE, timeout=20)
        wait_for("the sign-in page to load", lambda: page_reports("/login"), 20)
        print(f"\nscreenshot ({MODE}):", grim(f"wayland-{MODE}-sign-in.png"))
        if XWAYLAND:
            # The program places it by coordinates there: its request carries a position (GTK's
            # WM_NORMAL_HINTS flag; the coordinates themselves go in a configure request) and no
            # parent. sway centres a floating window on the output all the same, so where it ends
            # up says nothing of the program; the arithmetic is the X11 session's to check.
            self.assertRegex(x_property(auth["window"], "WM_NORMAL_HINTS"),
                             r"(user|program) specified location")
            self.assertNotIn("window id", x_property(auth["window"], "WM_TRANSIENT_FOR"))
        else:
            # The compositor places it: the program names the main window as its parent.
            log = self.app.output()
            toplevels = dict(re.findall(r'(xdg_toplevel@\d+)\.set_title\("([^"]*)"\)', log))
            parents = re.findall(r'(xdg_toplevel@\d+)\.set_parent\((xdg_toplevel@\d+)\)', log)
            self.assertIn((AUTH_TITLE, MAIN_TITLE),
                          [(toplevels.get(c), toplevels.get(p)) for c, p in parents])
        close_sway_window(auth)
        wait_no_sway_window(AUTH_TITLE)

    def test_5_open_from_the_tray_brings_the_main_window_forward(self):
        self.elsewhere()
        tray.click_label(self.item, "콘솔 열기")
        wait_sway_focus(MAIN_TITLE)
        # Closed (hidden in the tray), then opened while another window has the focus.
        close_sway_window(wait_sway_window(MAIN_TITLE))
        wait_no_sway_window(MAIN_TITLE)
        self.elsewhere()
        tray.click_label(self.item, "콘솔 열기")
        wait_sway_focus(MAIN_TITLE)
        type(self).main = wait_sway_window(MAIN_TITLE)

    def test_6_a_second_start_brings_the_main_window_forward(self):
        self.elsewhere()
        second = Program("second").start()
        self.assertEqual(second.proc.wait(timeout=15), 0)
        wait_sway_focus(MAIN_TITLE)
        self.assertEqual(len(sway_windows(MAIN_TITLE)), 1)

    def test_7_the_chat_window_opens_from_the_tray(self):
        self.elsewhere()
        tray.click_label(self.item, "대화")
        wait_sway_window(CHAT_TITLE, timeout=20)
        wait_sway_focus(CHAT_TITLE)

    def test_8_nothing_was_logged(self):
        self.assertEqual(toolkit_complaints(self.app.output()), [])


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, WaylandDesktopTest, TOKENS, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
