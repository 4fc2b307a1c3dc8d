#!/usr/bin/python3
"""Tray icon tests against real parts: Xvfb, the session bus of the dbus-run-session this runs
in, the installed indicator library and tools/sni-watcher.py in the role of the desktop panel.

    dbus-run-session -- /usr/bin/python3 test_tray.py --probe build/tray_probe \
        --host build/tray_host --watcher tools/sni-watcher.py --case menu|fallback \
        [--displays 61-65] [test_name ...]

The probe (tray_probe.cpp) shows the icon "main" and prints what it sees; the tests act as a
panel through dbusmenu.py (status-notifier hosts) or through tray_host.cpp and xdotool (system
trays showing a GtkStatusIcon), and as the program through the probe's standard input.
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbusmenu  # noqa: E402
from lines import Lines  # noqa: E402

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


def shape(entries):
    return [(e.label, e.enabled, e.separator) for e in entries if e.visible]


class Display:
    """Xvfb on the first free display of the allowed range."""

    def __init__(self, first, last):
        for number in range(first, last + 1):
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            proc = subprocess.Popen(["Xvfb", ":%d" % number, "-nolisten", "tcp", "-screen", "0",
                                     "800x600x24"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # Another run may start a server on the same number at the same moment: the
            # display is ours only when the lock names our server and its socket is up.
            deadline = time.monotonic() + 5
            while proc.poll() is None and time.monotonic() < deadline:
                if self.owns(number, proc.pid) and \
                        os.path.exists("/tmp/.X11-unix/X%d" % number):
                    self.proc, self.name = proc, ":%d" % number
                    return
                time.sleep(0.05)
            proc.kill()
            proc.wait()
        raise RuntimeError("no free X display in %d-%d" % (first, last))

    @staticmethod
    def owns(number, pid):
        try:
            with open("/tmp/.X%d-lock" % number) as lock:
                return int(lock.read().strip() or 0) == pid
        except (OSError, ValueError):
            return False

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


class Host:
    """tray_host.cpp: a system-tray host that docks GtkStatusIcons where xdotool can click."""

    def __init__(self):
        self.proc = subprocess.Popen([ARGS.host], stdout=subprocess.PIPE)
        self.out = Lines(self.proc.stdout)
        if self.out.line() != "ready":
            self.stop()
            raise RuntimeError("the tray host did not start")

    def docked_at(self):
        line = self.out.line()
        if not line or not line.startswith("docked "):
            raise AssertionError("no icon docked: %r" % line)
        return tuple(int(n) for n in line.split()[1:3])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc.stdout.close()


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=5)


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
        return dbusmenu.wait_for(lambda: self.ask("state") == "state " + want, timeout,
                                 step=0.1, what="tray state " + want)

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
        self.item = dbusmenu.wait_for_item()

    def test_menu_is_exported_and_only_enabled_items_report_clicks(self):
        entries = dbusmenu.read_menu(self.item)
        self.assertEqual(shape(entries), FIRST_MENU)
        dbusmenu.click(self.item, dbusmenu.entry_by_label(entries, "Chat"))
        self.assertEqual(self.probe.line(), "menu chat")
        # The disabled header gives nothing: the next line is the following click's.
        dbusmenu.click(self.item, dbusmenu.entry_by_label(entries, "Probe header"))
        dbusmenu.click(self.item, dbusmenu.entry_by_label(entries, "콘솔 열기"))
        self.assertEqual(self.probe.line(), "menu open")
        self.assertEqual(self.probe.ask("state"), "state indicator")

    def test_set_menu_replaces_the_whole_menu(self):
        revision, _ = dbusmenu.layout(self.item)
        self.assertEqual(self.probe.ask("menu2"), "menu-ok")
        new_revision, entries = dbusmenu.layout(self.item)
        self.assertGreater(new_revision, revision)
        self.assertEqual(shape(entries), SECOND_MENU)
        dbusmenu.click(self.item, dbusmenu.entry_by_label(entries, "🟢 prod_db — 정상"))
        dbusmenu.click(self.item, dbusmenu.entry_by_label(entries, "모니터링 토큰 붙여넣기 (클립보드)"))
        self.assertEqual(self.probe.line(), "menu paste_token")

        # A menu that cannot be built leaves the shown one in place, still working.
        answer = self.probe.ask("menu-fail")
        self.assertTrue(answer.startswith("menu-error "), answer)
        self.assertEqual(shape(dbusmenu.read_menu(self.item)), SECOND_MENU)
        dbusmenu.click(self.item, dbusmenu.entry_by_label(entries, "종료"))
        self.assertEqual(self.probe.line(), "menu quit")

    def test_picture_is_a_private_file_named_by_its_content(self):
        first = dbusmenu.item_properties(self.item)["IconName"]
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.assertEqual(os.path.dirname(first), os.path.join(runtime, "zel-desktop"))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(first)).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(first).st_mode) & 0o077, 0)
        with open(first, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        self.assertEqual(self.probe.ask("image d8402f"), "image-ok")
        red = dbusmenu.wait_for(
            lambda: (lambda p: p if p != first else None)(
                dbusmenu.item_properties(self.item)["IconName"]), what="a new IconName")
        self.assertTrue(os.path.isfile(red))
        # The same picture again keeps its path, so hosts keep their cached copy.
        self.assertEqual(self.probe.ask("image ffffff"), "image-ok")
        dbusmenu.wait_for(lambda: dbusmenu.item_properties(self.item)["IconName"] == first,
                          what="the first IconName back")
        self.assertTrue(self.probe.ask("image-bad").startswith("image-error "))
        time.sleep(0.2)
        self.assertEqual(dbusmenu.item_properties(self.item)["IconName"], first)

    def test_tooltip_becomes_the_title(self):
        self.assertEqual(dbusmenu.item_properties(self.item)["Title"], "Probe tooltip")
        self.assertEqual(self.probe.ask("tooltip 클러스터 2개 · 오류 1"), "tooltip-ok")
        dbusmenu.wait_for(lambda: dbusmenu.item_properties(self.item)["Title"] ==
                          "클러스터 2개 · 오류 1", what="the new Title")

    def test_removed_tray_is_no_longer_found(self):
        self.assertEqual(self.probe.ask("remove"), "remove-ok")
        self.assertEqual(self.probe.ask("state"), "state none")
        dbusmenu.wait_for(lambda: not dbusmenu.item_exists(self.item),
                          what="the item to leave the bus")


class LostRegistration(TrayTest):
    """A registration the watcher never answers: the tray makes a new indicator, which shows."""

    def test_an_unanswered_registration_is_made_again(self):
        self.start_watcher("--ignore-first-registration")
        probe = self.start_probe()
        item = dbusmenu.wait_for_item(timeout=10)
        self.assertEqual(shape(dbusmenu.read_menu(item)), FIRST_MENU)
        dbusmenu.click(item, dbusmenu.entry_by_label(dbusmenu.read_menu(item), "Chat"))
        self.assertEqual(probe.line(), "menu chat")
        self.assertEqual(len(dbusmenu.registered_items()), 1)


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
        item = dbusmenu.wait_for_item()
        probe.wait_state("indicator", timeout=3)
        entries = dbusmenu.read_menu(item)
        self.assertEqual(shape(entries), SECOND_MENU)
        dbusmenu.click(item, dbusmenu.entry_by_label(entries, "종료"))
        self.assertEqual(probe.line(), "menu quit")

    def test_status_icon_reports_clicks_and_opens_the_menu_on_the_right_button_only(self):
        host = Host()
        self.addCleanup(host.stop)
        probe = self.start_probe("--no-indicator")
        x, y = host.docked_at()
        xdotool("mousemove", str(x), str(y))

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
    display = Display(first, last)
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
