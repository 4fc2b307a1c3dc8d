"""Every web process of a session runs in the engine's sandbox: the main window's, a child
window's and the chat view's each see a filesystem of their own, in which a file of the user's
home does not exist, from a mount namespace that is not the program's. Then the program on a
system where the sandbox cannot run (the sandbox build's switch ZEL_TEST_NO_WEB_SANDBOX=1, which
makes the check find no bubblewrap): the console loads, the chat page too, and stderr says so in
one line, once.

Each test is one run of the program; the chat page is read over AT-SPI, so the program runs with
its accessibility bridge on.
"""

import os
import unittest

from harness import a11y, tray
from zel_e2e import (FILES_TITLE, Program, click_link, page_reports, process_tree,
                     start_on_console, stop_and_show_output, wait_for, wait_window)

CHAT_TITLE = "ZelCloud 대화"
CHAT_ITEM = "대화"
CHAT_SIGN_IN = "브라우저에서 로그인"
NOTICE = "web pages run without the sandbox: "
# Created in the user's home before the program starts.
PRIVATE_FILE = os.path.join(os.environ.get("HOME", "/nonexistent"), "private-note.txt")


def web_processes(pid):
    """The engine's web processes below the program's process."""
    def is_web(p):
        try:
            with open(f"/proc/{p}/comm", encoding="utf-8") as f:
                return f.read().strip() == "WebKitWebProces"  # the name, cut to 15 characters
        except OSError:
            return False
    return [p for p in process_tree(pid) if is_web(p)]


def state(pid):
    """The one-letter state of process `pid` (Z: ended, not yet collected by its parent)."""
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


def sees(pid, path):
    """Whether `path` exists in the filesystem as process `pid` sees it."""
    return os.path.exists(f"/proc/{pid}/root{path}")


def open_all_windows(main):
    """A child window from a link of the console, then the chat window from the tray; waits until
    each page has loaded and the chat page has drawn its sign-in button."""
    click_link(main, "/", "files_ab")
    wait_window(FILES_TITLE)
    wait_for("the file browser page", lambda: page_reports("/files/a/b"))
    tray.click_label(tray.wait_for_item(), CHAT_ITEM)
    wait_window(CHAT_TITLE, timeout=15)


class WebSandboxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PRIVATE_FILE, "w", encoding="utf-8") as f:
            f.write("not for web pages\n")

    def start(self, name, env=None):
        app, main = start_on_console(env={"NO_AT_BRIDGE": None, **(env or {})},
                                     program=Program(name))
        self.addCleanup(stop_and_show_output, app)
        open_all_windows(main)
        # The chat page ran: its script drew the sign-in button, read over AT-SPI.
        wait_for("the chat page's sign-in button",
                 lambda: a11y.find(a11y.tree(app.proc.pid), "push button", CHAT_SIGN_IN), 20)
        return app

    def notices(self, app):
        return [line for line in app.output().splitlines() if NOTICE in line]

    def test_every_web_process_runs_in_the_sandbox(self):
        app = self.start("sandboxed")
        ui = app.proc.pid
        self.assertTrue(sees(ui, PRIVATE_FILE))
        # One web process for each of the three windows at least (the engine may keep a spare).
        def one_per_window():
            web = web_processes(ui)
            return web if len(web) >= 3 else None
        web = wait_for("a web process per window", one_per_window)
        for pid in web:
            with self.subTest(web_process=pid):
                self.assertNotEqual(mount_namespace(pid), mount_namespace(ui))
                self.assertFalse(sees(pid, PRIVATE_FILE))
                # It does have a filesystem: the engine's own files are there.
                self.assertTrue(sees(pid, "/usr/lib"))
        self.assertEqual(self.notices(app), [])
        # The child that tried the namespaces before the first web process was collected.
        self.assertEqual([p for p in process_tree(ui) if state(p) == "Z"], [])

    def test_without_the_sandbox_the_console_still_loads_and_says_so_once(self):
        app = self.start("unsandboxed", env={"ZEL_TEST_NO_WEB_SANDBOX": "1"})
        ui = app.proc.pid
        web = web_processes(ui)
        self.assertGreaterEqual(len(web), 3)
        for pid in web:
            with self.subTest(web_process=pid):
                self.assertEqual(mount_namespace(pid), mount_namespace(ui))
                self.assertTrue(sees(pid, PRIVATE_FILE))
        self.assertEqual(self.notices(app),
                         [NOTICE + "/usr/bin/bwrap is missing (package bubblewrap)"])


if __name__ == "__main__":
    unittest.main()
