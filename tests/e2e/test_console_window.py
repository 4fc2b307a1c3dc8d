"""The console window as a user meets it: its markers, its links and the windows they open.

One program run for the whole file; the steps build on each other in order (numbered names).
"""

import time
import unittest

from zel_e2e import (AUTH_TITLE, CONSOLE, DS_TITLE, FILES_TITLE, MAIN_TITLE, OTHER, Program,
                     active_window, browser_urls, click_link, client_windows, geometry,
                     icon_sizes, is_viewable, minimize, net_wm_state, page_reports, reports,
                     requests, screenshot, start_on_console, stop_and_show_output, wait_for,
                     wait_no_window, wait_window, wm_class)

ISSUER_AUTH_PATH = "/realms/zelcloud/protocol/openid-connect/auth"


def top_loads():
    """Every top-level page load any window reported, oldest first."""
    return [r for r in reports() if r.get("event") == "load" and r.get("top")]


def settle():
    """Time for a cancelled navigation, or a window that should not appear, to show itself."""
    time.sleep(1.0)


# The packaged icon's pictures (the icon theme has none in the test session).
PROGRAM_ICON_SIZES = [(32, 32), (128, 128), (256, 256)]


class ConsoleWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app, cls.main = start_on_console()

    @classmethod
    def tearDownClass(cls):
        stop_and_show_output(cls.app)

    def assertMainStays(self, loads_before):
        """The main window's page did not change: no top-level page loaded anywhere since."""
        self.assertEqual(top_loads(), loads_before)
        self.assertIn(self.main, [w for w, _ in client_windows()])

    def test_1_main_window_shows_the_console_with_its_markers(self):
        self.assertEqual(geometry(self.main)[2:], (1280, 840))
        home = page_reports("/")[0]
        self.assertEqual(home["marker_attr"], "1")
        self.assertIs(home["marker_global"], True)
        # The page removes the attribute after load; the main window's observer puts it back.
        after = wait_for("the home page's second report", lambda: page_reports("/", "after_remove"))
        self.assertEqual(after[0]["marker_attr"], "1")
        print("\nscreenshot:", screenshot(self.main, "main-window.png"))

    def test_2_blank_links_open_one_child_window_per_path(self):
        before = [r for r in top_loads() if r["path"] == "/"]

        click_link(self.main, "/", "files_ab")
        files = wait_window(FILES_TITLE)
        load = wait_for("the file browser page", lambda: page_reports("/files/a/b"))[0]
        self.assertEqual(load["query"], "__ext=1")
        self.assertEqual((load["marker_attr"], load["marker_global"]), ("1", True))
        # Child windows mark the page once, without the main window's observer.
        after = wait_for("the file browser's second report",
                         lambda: page_reports("/files/a/b", "after_remove"))
        self.assertIsNone(after[0]["marker_attr"])
        self.assertEqual(geometry(files)[2:], (1000, 760))

        # The same path again, with or without another query: only focused, never re-navigated.
        for link in ("files_ab", "files_ab_x2"):
            with self.subTest(link=link):
                click_link(self.main, "/", link)
                wait_for("the file browser to be focused", lambda: active_window() == files)
                settle()
                self.assertEqual(windows_titled(FILES_TITLE), [files])
        self.assertEqual(len(requests(path="/files/a/b")), 1)
        self.assertEqual(len(page_reports("/files/a/b")), 1)

        click_link(self.main, "/", "ds_pg1")
        wait_window(DS_TITLE)
        load = wait_for("the data source page", lambda: page_reports("/ds/pg1"))[0]
        self.assertEqual(load["query"], "__ext=1")

        # The page's window.open goes the way of a _blank link; another path, another window.
        click_link(self.main, "/", "open_files_c")
        wait_for("a second file browser", lambda: len(windows_titled(FILES_TITLE)) == 2)
        load = wait_for("the second file browser page", lambda: page_reports("/files/c"))[0]
        self.assertEqual(load["query"], "__ext=1")
        # The main window kept its page all along.
        self.assertEqual([r for r in top_loads() if r["path"] == "/"], before)
        self.assertEqual(windows_titled(MAIN_TITLE), [self.main])
        # Every window shows the program's icon and has its class (the desktop entry's
        # StartupWMClass).
        for wid in [self.main, files, *windows_titled(DS_TITLE)]:
            self.assertEqual(icon_sizes(wid), PROGRAM_ICON_SIZES)
            self.assertEqual(wm_class(wid), ("zel-desktop", "io.tolvarine.console"))

    def test_3_other_links_go_to_the_default_browser(self):
        cases = [
            # (link id, URL the browser gets, (service, path) the program must not fetch)
            ("docs_x", CONSOLE + "/docs/x?__ext=1", ("console", "/docs/x")),
            ("other_site", OTHER + "/", ("other", "/")),
        ]
        for link, url, (service, path) in cases:
            with self.subTest(link=link):
                loads = top_loads()
                titles = sorted(t for _, t in client_windows())
                click_link(self.main, "/", link)
                wait_for(f"the browser to get {url}", lambda: url in browser_urls())
                settle()
                self.assertEqual(browser_urls().count(url), 1)
                self.assertEqual(requests(service, path), [])
                self.assertMainStays(loads)
                self.assertEqual(sorted(t for _, t in client_windows()), titles)

    def test_4_sign_in_window_opens_and_finishes_into_the_dashboard(self):
        loads = top_loads()
        click_link(self.main, "/", "login")
        auth = wait_window(AUTH_TITLE)
        login = wait_for("the sign-in page", lambda: page_reports("/login"))[0]
        # The sign-in window runs no start-up script.
        self.assertEqual((login["marker_attr"], login["marker_global"]), (None, False))
        self.assertEqual(top_loads(), loads + [login])  # the main window kept its page

        ax, ay, aw, ah = geometry(auth)
        mx, my, mw, mh = geometry(self.main)
        self.assertEqual((aw, ah), (520, 720))
        # Centred over the main window (up to the title bars, which the centring counts).
        self.assertAlmostEqual(ax + aw / 2, mx + mw / 2, delta=40)
        self.assertAlmostEqual(ay + ah / 2, my + mh / 2, delta=40)
        print("\nscreenshot:", screenshot(auth, "sign-in-window.png"))
        self.assertEqual(icon_sizes(auth), PROGRAM_ICON_SIZES)

        click_link(auth, "/login", "to_issuer")
        wait_for("the identity provider's page", lambda: page_reports(ISSUER_AUTH_PATH,
                                                                      service="issuer"))
        self.assertEqual(windows_titled(AUTH_TITLE), [auth])

        # Back to an ordinary console page: the sign-in is over.
        click_link(auth, ISSUER_AUTH_PATH, "back", service="issuer")
        wait_no_window(AUTH_TITLE)
        dashboard = wait_for("the dashboard in the main window", lambda: page_reports("/dashboard"))
        self.assertEqual(dashboard[0]["marker_attr"], "1")  # main window's start-up script ran
        self.assertEqual(requests(path="/projects"), [])
        wait_for("the main window to be focused", lambda: active_window() == self.main)

    def test_5_second_start_shows_the_hidden_main_window(self):
        minimize(self.main)
        wait_for("the main window to be minimized",
                 lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(self.main))
        second = Program("second").start()
        try:
            rc = second.proc.wait(timeout=15)
        finally:
            second.stop()
        self.assertEqual(rc, 0)
        wait_for("the main window to come back",
                 lambda: "_NET_WM_STATE_HIDDEN" not in net_wm_state(self.main)
                 and is_viewable(self.main))
        wait_for("the main window to be focused", lambda: active_window() == self.main)
        self.assertTrue(self.app.running())
        self.assertEqual(windows_titled(MAIN_TITLE), [self.main])

    def test_6_same_window_navigations_stay_in_the_main_window(self):
        homes = len(page_reports("/"))
        click_link(self.main, "/dashboard", "home")
        wait_for("the home page again", lambda: len(page_reports("/")) == homes + 1)
        cases = [
            # (link id on "/", service and path it loads, link id there back to "/")
            ("loginx", "console", "/loginx", "home"),
            ("terminal_x", "console", "/terminal/x", "home"),
            ("issuer_logout", "issuer", "/realms/zelcloud/protocol/openid-connect/logout", "back"),
        ]
        for link, service, path, back in cases:
            with self.subTest(link=link):
                titles = sorted(t for _, t in client_windows())
                homes = len(page_reports("/"))
                click_link(self.main, "/", link)
                load = wait_for(f"{path} in the main window",
                                lambda: page_reports(path, service=service))[-1]
                self.assertEqual(load["query"], "")
                if service == "console":
                    self.assertEqual(load["marker_attr"], "1")
                self.assertEqual(sorted(t for _, t in client_windows()), titles)
                click_link(self.main, path, back, service=service)
                wait_for("the home page again", lambda: len(page_reports("/")) == homes + 1)

        # window.open('') does nothing at all.
        loads, urls = top_loads(), browser_urls()
        titles = sorted(t for _, t in client_windows())
        click_link(self.main, "/", "open_empty")
        settle()
        self.assertMainStays(loads)
        self.assertEqual(browser_urls(), urls)
        self.assertEqual(sorted(t for _, t in client_windows()), titles)


def windows_titled(title):
    return [w for w, t in client_windows() if t == title]


if __name__ == "__main__":
    unittest.main()
