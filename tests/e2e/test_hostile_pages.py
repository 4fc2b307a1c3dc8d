"""What a hostile console page tries, and what the program lets it do (the sandbox's /hostile page):
download files into the home folder, flood the desktop with windows and browser opens through the
engine's own window.open, use the console's host over plain HTTP, forge the new-window marker from
a timer, and reach the packaged pages.

One program run; the steps build on each other in order (numbered names). Opens outside the main
window are rationed (a few at once, then one a second), so the steps wait for the ration to fill
between floods.
"""

import os
import time
import unittest

from zel_e2e import (AUTH_TITLE, CONSOLE, FILES_TITLE, MAIN_TITLE, OTHER, browser_urls, click_link,
                     page_reports, start_on_console, stop_and_show_output, wait_for, wait_window,
                     windows)

HOME = os.environ.get("HOME", "")
BURST = 3          # opens allowed at once
REFILL = 1.0       # seconds until one more is allowed


def settle(seconds=1.5):
    """Time for a download, a window or a browser open that should not happen to show itself."""
    time.sleep(seconds)


def files_under(root):
    found = set()
    for dirpath, _, names in os.walk(root):
        found.update(os.path.join(dirpath, n) for n in names)
    return found


class HostilePagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app, cls.main = start_on_console()
        click_link(cls.main, "/", "hostile")
        wait_for("the hostile page", lambda: page_reports("/hostile"))

    @classmethod
    def tearDownClass(cls):
        stop_and_show_output(cls.app)

    def click(self, link):
        click_link(self.main, "/hostile", link)

    def test_1_nothing_is_downloaded_and_nothing_is_deleted(self):
        victim = os.path.join(HOME, "victim.txt")
        with open(victim, "w", encoding="utf-8") as f:
            f.write("keep\n")
        before = files_under(HOME)
        self.click("download_nav")
        settle()
        self.click("download_attr")
        settle()
        with open(victim, encoding="utf-8") as f:
            self.assertEqual(f.read(), "keep\n", "the file in the home folder was touched")
        self.assertEqual(files_under(HOME) - before, set(), "files appeared in the home folder")
        self.assertEqual(windows(MAIN_TITLE), [self.main])

    def test_2_a_flood_of_windows_opens_a_few(self):
        # Nothing has opened anything yet: the whole ration is there.
        self.click("flood_windows")
        wait_for("a file browser window", lambda: windows(FILES_TITLE))
        settle(2.0)
        self.assertEqual(len(windows(FILES_TITLE)), BURST,
                         "60 window.open calls in one click open the ration, no more")

    def test_3_a_flood_of_outside_opens_reaches_the_browser_a_few_times(self):
        settle(REFILL)
        self.click("flood_outside")
        settle(2.0)
        flood = [u for u in browser_urls() if "flood=" in u]
        self.assertGreaterEqual(len(flood), 1)
        self.assertLessEqual(len(flood), BURST + 1, "300 opens in one click")

    def test_4_the_console_host_over_plain_http_is_an_outside_address(self):
        settle(2 * REFILL)  # two opens follow
        http = CONSOLE.replace("https://", "http://")
        self.click("http_console")
        wait_for("the plain-HTTP console page in the browser",
                 lambda: http + "/page" in browser_urls())
        self.click("http_login")
        wait_for("the plain-HTTP sign-in page in the browser",
                 lambda: http + "/login" in browser_urls())
        settle(1.0)
        self.assertEqual(windows(AUTH_TITLE), [], "a sign-in window over plain HTTP")

    def test_5_the_packaged_pages_do_not_load_in_the_main_window(self):
        loads = len(page_reports("/hostile"))
        self.click("packaged")
        settle()
        self.assertFalse(any(u.startswith("zel:") for u in browser_urls()))
        # Still on the hostile page: its links still work.
        settle(REFILL)
        self.click("http_console")
        wait_for("a second plain-HTTP page in the browser",
                 lambda: browser_urls().count(CONSOLE.replace("https://", "http://") + "/page") == 2)
        self.assertEqual(len(page_reports("/hostile")), loads)

    def test_6_a_page_cannot_forge_the_new_window_marker(self):
        windows_before = len(windows(FILES_TITLE))
        self.click("forge")
        wait_for("the forging page", lambda: page_reports("/forge"))
        settle(2.5)  # both of its timed navigations have run
        self.assertEqual(len(windows(FILES_TITLE)), windows_before)
        self.assertFalse(any("forged" in u for u in browser_urls()))
        self.assertEqual(page_reports("/files/forged"), [])
        self.assertTrue(self.app.running(), self.app.output())


if __name__ == "__main__":
    unittest.main()
