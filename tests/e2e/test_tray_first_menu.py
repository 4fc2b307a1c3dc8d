"""The tray's first menu, read by a panel while the keychain hangs.

The monitor replaces the first menu as soon as it has read the keychain. Here the Secret Service
takes every call and never answers, so the first menu stays until the keychain call's time limit
ends; meanwhile the program keeps answering, and afterwards the monitor shows its unconfigured
state. Needs a session with no other Secret Service (CTest sets the variable):

    ZEL_E2E_NO_SECRET_SERVICE=1 tests/e2e/session.sh <build> tests/e2e/test_tray_first_menu.py -v
"""

import os
import subprocess
import unittest

from harness import tray
from harness.tray import SEPARATOR, action, info
from harness.waiting import Lines
from zel_e2e import (close_through_window_manager, is_viewable, start_on_console,
                     stop_and_show_output, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
FIRST_MENU = [action("콘솔 열기"), action("Chat"), action("새로고침"), action("로그아웃 / 재로그인"),
              SEPARATOR, action("종료")]
UNCONFIGURED = "ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)"


class FirstMenuTest(unittest.TestCase):
    def setUp(self):
        self.keychain = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "hung_secret_service.py")],
            stdout=subprocess.PIPE)
        if Lines(self.keychain.stdout).line(10.0) != "ready":
            self.keychain.terminate()
            raise AssertionError("the hung Secret Service did not start")

    def tearDown(self):
        self.keychain.terminate()
        self.keychain.wait(5)
        self.keychain.stdout.close()

    def test_first_menu_then_the_unconfigured_monitor(self):
        app, main = start_on_console(env={"LANG": "en_US.UTF-8", "LC_ALL": None})
        try:
            item = tray.wait_for_item()
            self.assertEqual(tray.menu(item), FIRST_MENU)

            # The program answers while its monitor waits for the keychain.
            close_through_window_manager(main)
            wait_for("the main window to be hidden", lambda: not is_viewable(main))
            tray.click_label(item, "콘솔 열기")
            wait_for("the main window to be shown", lambda: is_viewable(main))
            self.assertEqual(tray.menu(item), FIRST_MENU)

            # The keychain call gives up at its limit: no token, the unconfigured state.
            wait_for("the monitor's unconfigured menu",
                     lambda: tray.menu(item)[0] == info(UNCONFIGURED), timeout=45)
            self.assertTrue(app.running())
        finally:
            stop_and_show_output(app)


if __name__ == "__main__":
    unittest.main()
