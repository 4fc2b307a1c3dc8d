"""The chat tests' helpers (test_chat.py, test_chat_faults.py): the program runs as
zel-desktop-chat-probe, with a probe in place of the chat page (chat_probe/) that reports every
call it makes through the page bridge and every "collab" event it receives to the sandbox, and
calls a command when a key is typed into the chat window.
"""

import os
import re
import subprocess
import sys
import unittest

from harness import tray
from harness.display import xdotool
from zel_e2e import (Program, _control, activate, reports, sandbox_log, set_browser_mode,
                     start_on_console, wait_for, wait_window)

CHAT_TITLE = "ZelCloud 대화"
CHAT_ITEM = "대화"
# The chat item with unread messages: "대화 (3)".
CHAT_ITEM_MARKED = re.compile(r"대화 \((\d+\+?)\)")
TOKEN_PATH = "/realms/zelcloud/protocol/openid-connect/token"


def chat_item_label(item):
    """The tray's chat item as the panel shows it now: "대화", or "대화 (n)" with unread
    messages."""
    for label, _, separator in tray.menu(item):
        if not separator and (label == CHAT_ITEM or CHAT_ITEM_MARKED.fullmatch(label)):
            return label
    raise LookupError(f"no chat item in {tray.menu(item)}")


def click_chat_item(item):
    """Picks the chat item from the tray menu, with or without its unread mark."""
    tray.click_label(item, chat_item_label(item))


def tray_tooltip(item):
    """The tray's tooltip, as status-notifier hosts take it: the item's title."""
    return tray.item_properties(item)["Title"]


def chat_control(path, body):
    return _control("POST", "/chat" + path, body)


def probe_loads():
    """The probe page's loads, oldest first."""
    return [r["load"] for r in reports() if r.get("page") == "chat-probe" and r["event"] == "loaded"]


def probe_records(load):
    """What the probe page reported in one load, in its order."""
    return sorted((r for r in reports() if r.get("page") == "chat-probe" and r["load"] == load),
                  key=lambda r: r["n"])


def status_records(records):
    """The probe's reports of "status" events."""
    return [r for r in records if r.get("event") == "collab" and r.get("kind") == "status"]


def statuses(records):
    return [r["data"] for r in status_records(records)]


def states(records):
    return [s["state"] for s in statuses(records)]


def chat_connections():
    """The chat server's open connections: [{"id", "user", "authenticated", "deaf"}]."""
    return _control("GET", "/chat")


def chat_log():
    """The chat server's part of the sandbox log: the upgrade requests and the frames, in order."""
    return [r for r in sandbox_log() if r["service"] == "chat"]


def chat_frames():
    """The "t" of every frame the chat server received, in order."""
    return [r.get("frame") for r in chat_log() if r["method"] == "FRAME"]


def token_posts():
    return [r for r in sandbox_log() if r["service"] == "issuer" and r["method"] == "POST"
            and r["path"] == TOKEN_PATH]


class TrayTiming:
    """The tray menu read over and over by tray_timing.py, in a process of its own."""

    def __init__(self, item, max_seconds):
        menu = tray.item_properties(item)["Menu"]
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_timing.py")
        self.proc = subprocess.Popen([sys.executable, script, item.bus_name, menu,
                                      str(max_seconds)], stdout=subprocess.PIPE, text=True)

    def stop(self):
        """[(time of the read, seconds it took, or None when it failed)]."""
        self.proc.terminate()
        out, _ = self.proc.communicate(timeout=15)
        samples = []
        for line in out.splitlines():
            at, took = line.split()
            samples.append((float(at), None if took == "failed" else float(took)))
        return samples


class ProbeCase(unittest.TestCase):
    """Tests on one run of the probe program, whose chat window they open from the tray: `app`,
    `main` (the main window), `item` (the tray item), `chat` (the chat window) and `load` (the
    probe page's load the tests read). `run_name` names the run's output; `kept_logs` keeps the
    sandbox log for the look for credentials."""

    run_name = "chat"
    kept_logs = []

    @classmethod
    def setUpClass(cls):
        set_browser_mode("approve")
        cls.app, cls.main = start_on_console(
            program=Program(cls.run_name, executable="zel-desktop-chat-probe"))
        try:
            cls.item = tray.wait_for_item()
            cls.open_chat()
        except Exception:
            cls.app.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.kept_logs.append(str(sandbox_log()))
        out = cls.app.output()
        cls.app.stop()
        if out:
            print(f"\n--- {cls.run_name} output ---\n" + out)

    @classmethod
    def open_chat(cls):
        """Opens the chat window from the tray; a new page load becomes the one the test reads."""
        before = probe_loads()
        click_chat_item(cls.item)
        cls.chat = wait_window(CHAT_TITLE, timeout=15)
        cls.load = wait_for("the probe page to load",
                            lambda: [x for x in probe_loads() if x not in before], 15)[-1]

    def records(self):
        return probe_records(self.load)

    def press(self, key):
        activate(self.chat)
        xdotool("key", key)

    def current_state(self):
        """The last status the page heard of: from an event, else from its collab_status call."""
        records = self.records()
        if states(records):
            return states(records)[-1]
        answers = [r["result"] for r in records if r["event"] == "call" and r["ok"]
                   and r["command"] == "collab_status"]
        return answers[-1]["status"]["state"] if answers else None

    def wait_states(self, what, want, since=0, timeout=20):
        """Waits until the statuses the page received from index `since` on are `want`."""
        return wait_for(what, lambda: states(self.records())[since:] == want, timeout)
