"""A console that cannot be reached: the program's own page in place of the engine's, and the ways
the main window tries again (its button, the tray's reload and open, the network coming back).

Needs a session with a network namespace of its own (CTest sets the variable):

    ZEL_E2E_OWN_NETWORK=1 tests/e2e/session.sh <build> tests/e2e/test_unreachable_console.py -v

The sandbox's console drops every page request (mode console_drops), so each load fails. The steps
of UnreachableTest build on each other in order (numbered names). Screenshots of the page, in
Korean and in English, go to the artifacts directory: unreachable-ko.png, unreachable-en.png.
"""

import time
import unittest

from harness import tray
from harness.display import xdotool
from zel_e2e import (MAIN_TITLE, WATCHDOG_SPACING, Program, activate,
                     close_through_window_manager, is_viewable, network_down, network_up,
                     page_reports, requests, reset_sandbox, screenshot, set_mode, shown,
                     stop_and_show_output, wait_for, wait_window)

ROUNDS = 4


def home_requests():
    return len(requests(path="/"))


def wait_another_request(before, what):
    wait_for(what, lambda: home_requests() > before, timeout=10)


def start_failing(env=None):
    """Starts the program on a console that drops every request and waits until the watchdog has
    made its last request and that load has failed too."""
    reset_sandbox()
    set_mode(console_drops=True)
    app = Program(f"unreachable-{len(requests())}").start(env=env)
    main = wait_window(MAIN_TITLE, timeout=20)
    wait_for("the watchdog's last request", lambda: home_requests() == 1 + ROUNDS,
             timeout=ROUNDS * WATCHDOG_SPACING + 15)
    time.sleep(1.0)  # that load fails and the page for it is drawn
    return app, main


class UnreachableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        network_down()
        cls.app, cls.main = start_failing()
        try:
            cls.item = tray.wait_for_item()
        except Exception:
            cls.app.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_and_show_output(cls.app)
        network_down()
        reset_sandbox()

    def test_1_the_page_is_the_programs_and_its_button_tries_again(self):
        self.assertEqual(home_requests(), 1 + ROUNDS)
        screenshot(self.main, "unreachable-ko.png")
        # Focus starts on the page's button: Return presses it.
        before = home_requests()
        activate(self.main)
        xdotool("key", "Return")
        wait_another_request(before, "the button's request for the console")
        time.sleep(1.0)
        # Never a loaded console: the watchdog made no more requests than its own.
        self.assertEqual(page_reports("/"), [])

    def test_2_reload_from_the_tray_requests_the_console_again(self):
        before = home_requests()
        tray.click_label(self.item, "새로고침")
        wait_another_request(before, "the reload's request for the console")
        wait_for("the main window to be shown", lambda: shown(self.main))

    def test_3_opening_the_hidden_window_from_the_tray_tries_again(self):
        close_through_window_manager(self.main)
        wait_for("the main window to be hidden", lambda: not is_viewable(self.main))
        time.sleep(1.0)  # the close's sign-out request fails too
        before = home_requests()
        tray.click_label(self.item, "콘솔 열기")
        wait_another_request(before, "the request for the console when the window is shown")
        wait_for("the main window to be shown", lambda: shown(self.main))

    def test_4_the_network_coming_back_tries_again(self):
        time.sleep(1.0)
        before = home_requests()
        network_up()
        wait_another_request(before, "the request for the console when the network came back")

    def test_5_once_the_console_answers_a_reload_loads_it(self):
        set_mode(console_drops=False)
        tray.click_label(self.item, "새로고침")
        wait_for("the console home page to load", lambda: page_reports("/"), timeout=15)
        # A loaded console is not asked for again when the network changes.
        network_down()
        before = home_requests()
        network_up()
        time.sleep(2.0)
        self.assertEqual(home_requests(), before)
        self.assertTrue(self.app.running())


class EnglishPageTest(unittest.TestCase):
    def test_the_page_speaks_english_for_an_english_locale(self):
        app, main = start_failing(env={"LANG": "en_US.UTF-8", "LC_ALL": None})
        try:
            screenshot(main, "unreachable-en.png")
            self.assertTrue(app.running())
        finally:
            stop_and_show_output(app)
            reset_sandbox()


if __name__ == "__main__":
    unittest.main()
