"""The tray as a desktop panel meets it: the menu it exports over D-Bus, the items it clicks there,
and closing the main window through the window manager.

One program run with an English locale for TrayTest; its steps build on each other in order
(numbered names). ChatTextTest starts the program once per locale. With no monitor token in the
keychain the monitor has already replaced the first menu by the time a panel reads it: the first
menu itself is covered by tests/unit/tray_menu_test.cpp.
"""

import unittest

from harness import tray
from harness.tray import SEPARATOR, action, info
from zel_e2e import (FILES_TITLE, MAIN_TITLE, Program, click_link, close_through_window_manager,
                     is_viewable, minimize, net_wm_state, page_reports, requests, shown,
                     start_on_console, stop_and_show_output, toolkit_complaints, wait_for,
                     wait_no_window, wait_window, windows)

HEADER = "ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)"


def unconfigured_menu(chat):
    return [info(HEADER), SEPARATOR,
            action("콘솔 열기"), action(chat), action("새로고침"), action("로그아웃 / 재로그인"),
            SEPARATOR, action("모니터링 토큰 붙여넣기 (클립보드)"), SEPARATOR, action("종료")]


def wait_menu(item, want):
    """The monitor sets its menu at its first cycle: wait until it is what a panel must show."""
    try:
        return wait_for("the tray menu", lambda: tray.menu(item) == want, timeout=10)
    except AssertionError:
        raise AssertionError(f"tray menu {tray.menu(item)!r} is not {want!r}") from None


def wait_shown(wid, what):
    wait_for(what, lambda: shown(wid), timeout=10)


def wait_hidden(wid):
    wait_for("the main window to be hidden", lambda: not is_viewable(wid), timeout=10)


class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app, cls.main = start_on_console(env={"LANG": "en_US.UTF-8", "LC_ALL": None})
        try:
            cls.item = tray.wait_for_item()
        except Exception:
            cls.app.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        stop_and_show_output(cls.app)

    def test_1_panel_reads_the_unconfigured_menu(self):
        # Exact lines: the five shared items in order, the English chat text, no stop item.
        wait_menu(self.item, unconfigured_menu("Chat"))

    def test_2_reload_on_a_minimized_window_reloads_and_restores_it(self):
        minimize(self.main)
        wait_for("the main window to be minimized",
                 lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(self.main))
        homes, loads = len(requests(path="/")), len(page_reports("/"))
        tray.click_label(self.item, "새로고침")
        wait_for("the home page to be requested again", lambda: len(requests(path="/")) > homes)
        wait_for("the home page to load again", lambda: len(page_reports("/")) > loads)
        wait_shown(self.main, "the main window to be restored")
        self.assertEqual(windows(MAIN_TITLE), [self.main])

    def test_3_closing_the_main_window_hides_it_and_signs_out(self):
        logouts = len(requests(path="/api/logout"))
        close_through_window_manager(self.main)
        wait_hidden(self.main)
        wait_for("the sign-out request",
                 lambda: len(requests(path="/api/logout")) == logouts + 1)
        self.assertTrue(self.app.running())
        # The icon stays, and so does its menu.
        self.assertEqual(tray.menu(self.item), unconfigured_menu("Chat"))

    def test_4_logout_on_the_hidden_window_signs_out_and_shows_it(self):
        self.assertFalse(is_viewable(self.main))
        logouts = len(requests(path="/api/logout"))
        tray.click_label(self.item, "로그아웃 / 재로그인")
        wait_for("another sign-out request",
                 lambda: len(requests(path="/api/logout")) == logouts + 1)
        wait_shown(self.main, "the main window to be shown")
        self.assertEqual(windows(MAIN_TITLE), [self.main])

    def test_5_open_shows_the_hidden_window_as_it_was(self):
        logouts = len(requests(path="/api/logout")) + 1
        close_through_window_manager(self.main)
        wait_hidden(self.main)
        wait_for("the sign-out request of the close",
                 lambda: len(requests(path="/api/logout")) == logouts)
        tray.click_label(self.item, "콘솔 열기")
        wait_shown(self.main, "the main window to be shown")
        self.assertEqual(len(requests(path="/api/logout")), logouts)
        self.assertEqual(windows(MAIN_TITLE), [self.main])

    def test_5b_a_second_start_shows_the_window_hidden_by_a_close(self):
        close_through_window_manager(self.main)
        wait_hidden(self.main)
        second = Program("second").start()
        try:
            self.assertEqual(second.proc.wait(timeout=15), 0)
        finally:
            second.stop()
        wait_shown(self.main, "the main window to be shown by the second start")
        self.assertTrue(self.app.running())
        self.assertEqual(windows(MAIN_TITLE), [self.main])

    def test_6_quit_ends_the_program_with_status_0_while_other_windows_are_open(self):
        # The sign-out page links home; the home page opens a file browser.
        homes = len(page_reports("/"))
        click_link(self.main, "/api/logout", "home")
        wait_for("the home page", lambda: len(page_reports("/")) > homes)
        click_link(self.main, "/", "files_ab")
        wait_window(FILES_TITLE)

        tray.click_label(self.item, "종료")
        self.assertEqual(self.app.proc.wait(timeout=10), 0)
        wait_no_window(MAIN_TITLE)
        wait_no_window(FILES_TITLE)
        wait_for("the icon to leave the panel", lambda: not tray.registered_items())


class ChatTextTest(unittest.TestCase):
    """The chat item's text follows the locale; with none set, the program speaks Korean. Neither
    start prints a toolkit critical or warning."""

    def test_chat_item_follows_the_locale_and_the_start_is_quiet(self):
        cases = [
            ("ko_KR", {"LANG": "ko_KR.UTF-8", "LC_ALL": None}, "대화"),
            ("no locale", {"LANG": None, "LC_ALL": None, "LC_MESSAGES": None}, "대화"),
        ]
        for name, env, chat in cases:
            with self.subTest(name):
                app = Program(f"locale-{name.replace(' ', '-')}").start(env=env)
                try:
                    item = tray.wait_for_item(timeout=20)
                    wait_menu(item, unconfigured_menu(chat))
                finally:
                    app.stop()
                wait_for("the icon to leave the panel", lambda: not tray.registered_items())
                self.assertEqual(toolkit_complaints(app.output()), [])


if __name__ == "__main__":
    unittest.main()
