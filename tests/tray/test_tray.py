#!/usr/bin/python3
"""Tray icon tests against real parts: Xvfb, the session bus of the dbus-run-session this runs
in, the installed indicator library and tools/sni-watcher.py in the role of the desktop panel.

    dbus-run-session -- /usr/bin/python3 test_tray.py --probe build/tray_probe \
        --host build/tray_host --watcher tools/sni-watcher.py --case menu|fallback \
        [--displays 61-65] [test_name ...]

The probe (tray_probe.cpp) shows the icon "main" and prints what it sees; the tests act as a
panel through tests/harness/tray.py (status-notifier hosts) or through tray_host.cpp and xdotool
(system trays showing a GtkStatusIcon), and as the program through the probe's standard input.
"""
import argparse
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # tests/
from harness import tray  # noqa: E402
from harness.display import Display, xdotool  # noqa: E402
from harness.tray import TrayHost  # noqa: E402
from harness.waiting import Lines, wait_for  # noqa: E402

ARGS = None

FIRST_MENU = [  # (label, enabled, separator) as the probe builds it
    ("Probe header", False, False),
    ("", True, True),
    ("콘솔 열기", True, False),
    ("Chat", True, False),
    ("", True, True),
    ("종료", True, False),
]
SECOND_MENU = [
    ("2 clusters", False, False),
    ("", True, True),
    ("🟢 prod_db — 정상", False, False),
    ("모니터링 토큰 붙여넣기 (클립보드)", True, False),
    ("", True, True),
    ("종료", True, False),
]


class Watcher:
    def __init__(self, *options):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["/usr/bin/python3", ARGS.watcher, "--ready-fd",
                                      str(write_end), *options], pass_fds=(write_end,))
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 5)
        line = os.read(read_end, 64) if ready else b""
        os.close(read_end)
        if line != b"ready\n":
            self.stop()
            raise RuntimeError("the status-notifier watcher did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


class Probe:
    def __init__(self, *options, env=None):
        self.proc = subprocess.Popen([ARGS.probe, *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.out = Lines(self.proc.stdout)

    def line(self, timeout=5.0):
        """The next line printed, or None if none comes within `timeout` seconds."""
        return self.out.line(timeout)

    def ask(self, command, timeout=5.0):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        return self.line(timeout)

    def wait_state(self, want, timeout=5.0):
        return wait_for("tray state " + want, lambda: self.ask("state") == "state " + want,
                        timeout)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(5)
            except (subprocess.TimeoutExpired, BrokenPipeError):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class TrayTest(unittest.TestCase):
    # Cleanups, unlike tearDown, also run when setUp fails half-way.
    def start_watcher(self, *options):
        watcher = Watcher(*options)
        self.addCleanup(watcher.stop)
        return watcher

    def start_probe(self, *options):
        probe = Probe(*options)
        self.addCleanup(probe.stop)
        self.assertEqual(probe.line(), "ready", "the probe did not start")
        return probe


class MenuOverDBus(TrayTest):
    """An indicator registered with a status-notifier host exports its menu; clicks come back."""

    def setUp(self):
        self.start_watcher()
        self.probe = self.start_probe()
        self.item = tray.wait_for_item(timeout=5)

    def test_menu_is_exported_and_only_enabled_items_report_clicks(self):
        entries = tray.read_menu(self.item)
        self.assertEqual(tray.lines(entries), FIRST_MENU)
        tray.click(self.item, tray.entry_by_label(entries, "Chat"))
        self.assertEqual(self.probe.line(), "menu chat")
        # The disabled header gives nothing: the next line is the following click's.
        tray.click(self.item, tray.entry_by_label(entries, "Probe header"))
        tray.click(self.item, tray.entry_by_label(entries, "콘솔 열기"))
        self.assertEqual(self.probe.line(), "menu open")
        self.assertEqual(self.probe.ask("state"), "state indicator")

    def test_set_menu_replaces_the_whole_menu(self):
        revision, _ = tray.layout(self.item)
        self.assertEqual(self.probe.ask("menu2"), "menu-ok")
        new_revision, entries = tray.layout(self.item)
        self.assertGreater(new_revision, revision)
        self.assertEqual(tray.lines(entries), SECOND_MENU)
        tray.click(self.item, tray.entry_by_label(entries, "🟢 prod_db — 정상"))
        tray.click(self.item, tray.entry_by_label(entries, "모니터링 토큰 붙여넣기 (클립보드)"))
        self.assertEqual(self.probe.line(), "menu paste_token")

        # A menu that cannot be built leaves the shown one in place, still working.
        answer = self.probe.ask("menu-fail")
        self.assertTrue(answer.startswith("menu-error "), answer)
        self.assertEqual(tray.menu(self.item), SECOND_MENU)
        tray.click(self.item, tray.entry_by_label(entries, "종료"))
        self.assertEqual(self.probe.line(), "menu quit")

    def test_picture_is_a_private_file_named_by_its_content(self):
        first = tray.item_properties(self.item)["IconName"]
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.assertEqual(os.path.dirname(first), os.path.join(runtime, "zel-desktop"))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(first)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(first).st_mode) & 0o077, 0)
        with open(first, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        self.assertEqual(self.probe.ask("image d8402f"), "image-ok")
        def new_picture():
            path = tray.item_properties(self.item)["IconName"]
            return path if path != first else None

        red = wait_for("a new IconName", new_picture, 5, 0.05)
        self.assertTrue(os.path.isfile(red))
        # The same picture again keeps its path, so hosts keep their cached copy.
        self.assertEqual(self.probe.ask("image ffffff"), "image-ok")
        wait_for("the first IconName back",
                 lambda: tray.item_properties(self.item)["IconName"] == first, 5, 0.05)
        self.assertTrue(self.probe.ask("image-bad").startswith("image-error "))
        time.sleep(0.2)
        self.assertEqual(tray.item_properties(self.item)["IconName"], first)

    def test_tooltip_becomes_the_title(self):
        self.assertEqual(tray.item_properties(self.item)["Title"], "Probe tooltip")
        self.assertEqual(self.probe.ask("tooltip 클러스터 2개 · 오류 1"), "tooltip-ok")
        wait_for("the new Title",
                 lambda: tray.item_properties(self.item)["Title"] == "클러스터 2개 · 오류 1", 5, 0.05)

    def test_removed_tray_is_no_longer_found(self):
        self.assertEqual(self.probe.ask("remove"), "remove-ok")
        self.assertEqual(self.probe.ask("state"), "state none")
        wait_for("the item to leave the bus", lambda: not tray.item_exists(self.item), 5, 0.05)


class LostRegistration(TrayTest):
    """A registration the watcher never answers: the tray makes a new indicator, which shows."""

    def test_an_unanswered_registration_is_made_again(self):
        self.start_watcher("--ignore-first-registration")
        probe = self.start_probe()
        item = tray.wait_for_item(timeout=10)
        self.assertEqual(tray.menu(item), FIRST_MENU)
        tray.click_label(item, "Chat")
        self.assertEqual(probe.line(), "menu chat")
        self.assertEqual(len(tray.registered_items()), 1)


class Fallback(TrayTest):
    """Without a status-notifier host, or without the library, the icon is a GtkStatusIcon."""

    def test_without_the_library_a_status_icon_is_used(self):
        probe = self.start_probe("--no-indicator")
        self.assertEqual(probe.ask("state"), "state status-icon")
        for command, answer in [("menu2", "menu-ok"), ("tooltip Normal", "tooltip-ok"),
                                ("image f5a623", "image-ok"), ("remove", "remove-ok")]:
            self.assertEqual(probe.ask(command), answer, command)
        self.assertEqual(probe.ask("quit", timeout=0.5), None)
        self.assertEqual(probe.proc.wait(5), 0)

    def test_indicator_falls_back_without_a_host_and_returns_when_one_appears(self):
        probe = self.start_probe()
        probe.wait_state("status-icon", timeout=3)
        self.assertEqual(probe.ask("menu2"), "menu-ok")

        self.start_watcher()
        item = tray.wait_for_item(timeout=5)
        probe.wait_state("indicator", timeout=3)
        entries = tray.read_menu(item)
        self.assertEqual(tray.lines(entries), SECOND_MENU)
        tray.click(item, tray.entry_by_label(entries, "종료"))
        self.assertEqual(probe.line(), "menu quit")

    def test_status_icon_reports_clicks_and_opens_the_menu_on_the_right_button_only(self):
        host = TrayHost(ARGS.host)
        self.addCleanup(host.stop)
        probe = self.start_probe("--no-indicator")
        x, y = host.docked_at()
        xdotool("mousemove", x, y)

        xdotool("click", "1")
        self.assertEqual(probe.line(), "icon click left pressed")
        self.assertEqual(probe.line(), "icon click left released")
        # No menu opened: keys that would choose from it reach nothing.
        xdotool("key", "Down", "Return")
        self.assertIsNone(probe.line(timeout=0.5))

        xdotool("click", "3")
        self.assertEqual(probe.line(), "icon click right pressed")
        # The menu is open and has the pointer; Down skips the disabled header and the separator.
        time.sleep(0.3)
        xdotool("key", "Down", "Return")
        lines = [probe.line(), probe.line(timeout=0.5)]
        self.assertIn("menu open", lines)
        self.assertNotIn("icon click left released", lines)

    def test_failures_while_creating_stop_the_start(self):
        # A runtime directory where the picture directory should be is a plain file.
        blocked = tempfile.mkdtemp(prefix="tray-blocked-", dir=os.environ["XDG_RUNTIME_DIR"])
        open(os.path.join(blocked, "zel-desktop"), "w").close()
        cases = [
            ("tray fault", ["--fail=create"], None, "icon cannot be created"),
            ("menu fault", ["--fail=menu"], None, "menu cannot be built"),
            ("picture cannot be stored", [], dict(os.environ, XDG_RUNTIME_DIR=blocked),
             "picture directory"),
        ]
        for name, options, env, reason in cases:
            with self.subTest(name):
                probe = Probe(*options, env=env)
                self.addCleanup(probe.stop)
                self.assertEqual(probe.proc.wait(5), 1)
                self.assertEqual(probe.proc.stdout.read(), b"")
                self.assertRegex(probe.proc.stderr.read().decode(), r"^tray: .*%s.*\n$" % reason)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--watcher", required=True)
    parser.add_argument("--case", choices=["menu", "fallback"], required=True)
    parser.add_argument("--displays", default="61-65")
    ARGS, rest = parser.parse_known_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run inside dbus-run-session")

    first, last = (int(n) for n in ARGS.displays.split("-"))
    display = Display(first, last, screen="800x600x24")
    runtime = tempfile.mkdtemp(prefix="tray-test-")
    os.chmod(runtime, 0o700)
    os.environ.update(DISPLAY=display.name, XDG_RUNTIME_DIR=runtime, GDK_BACKEND="x11",
                      NO_AT_BRIDGE="1")
    cases = {"menu": [MenuOverDBus, LostRegistration], "fallback": [Fallback]}[ARGS.case]
    loader = unittest.defaultTestLoader
    try:
        # Further arguments name single tests of the case, e.g. test_tooltip_becomes_the_title.
        if rest:
            suite = loader.loadTestsFromNames(
                [case.__name__ + "." + name for case in cases for name in rest
                 if hasattr(case, name)], sys.modules[__name__])
        else:
            suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)
        ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    finally:
        display.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
