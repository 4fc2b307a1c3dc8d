"""The chat page in the real program through dropped connections (the sandbox's /chat/drop closes
every chat connection's stream), as a user meets them: after signing in with the keyboard the focus
is on the first room; in c-stage, with the page of older messages loaded and the list read from
there, text typed while the connection drops and comes back is all in the text box, the loaded
messages stay and stay where they were on the screen; Enter while offline sends nothing and keeps
the text, which Enter sends once the chat is online again. Read as a screen reader reads it, over
AT-SPI. Last, no credential anywhere the run left anything.
"""

import time
import unittest

from harness import a11y, tray
from harness.display import xdotool
from zel_e2e import (OutputTee, Program, _control, activate, identity_secrets, sandbox_log,
                     screenshot, set_browser_mode, start_on_console, wait_for, wait_window,
                     with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []

TITLE = "ZelCloud 대화"
FIRST_WORDS = "typing slowly while the"
LAST_WORDS = " connection comes and goes"


def chat_frames():
    """The types of the frames the chat server received, in order."""
    return [f for _, f in timed_frames()]


def timed_frames():
    """(t, type) of the frames the chat server received, in order (t on the monotonic clock)."""
    return [(r["t"], r.get("frame")) for r in sandbox_log()
            if r["service"] == "chat" and r["method"] == "FRAME"]


def entry_text(entry):
    text = entry.acc.queryText()
    return text.getText(0, text.characterCount)


class ReconnectTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_browser_mode("approve")

    def setUp(self):
        env = {"LANG": "ko_KR.UTF-8", "LC_ALL": "ko_KR.UTF-8", "NO_AT_BRIDGE": None}
        self.app, _ = start_on_console(env=env, program=Program("chat-reconnect"))
        self.addCleanup(self.stop)
        tray.click_label(tray.wait_for_item(), "대화")
        self.window = wait_window(TITLE, timeout=15)
        self.wait_node("the page in the accessibility tree", "document web", TITLE)

    def stop(self):
        out = self.app.output()
        KEPT_LOGS.append(out)
        self.app.stop()
        if out:
            print(f"\n--- {self.app.name} output ---\n" + out)

    def nodes(self):
        return a11y.tree(self.app.proc.pid)

    def wait_node(self, what, role, name=None, timeout=20):
        return wait_for(what, lambda: a11y.find(self.nodes(), role, name), timeout)[0]

    def rooms(self):
        return a11y.inside(self.nodes(), "list", "대화", "push button")

    def items(self):
        """The message log's items: name → their top on the screen."""
        out = {}
        for n in a11y.inside(self.nodes(), "log", None, "list item"):
            box = n.acc.queryComponent().getExtents(0)   # desktop coordinates
            out[n.name] = box.y
        return out

    def online(self):
        """Online as the page knows it: its "sync" (sent when it hears it is online) reached the
        server after the newest connection's "auth"."""
        frames = chat_frames()
        auths = [i for i, f in enumerate(frames) if f == "auth"]
        return bool(auths) and "sync" in frames[auths[-1]:]

    def wait_online(self):
        wait_for("the chat online again", self.online, 20)

    def test_focus_text_and_place_through_dropped_connections(self):
        # Signed in with the keyboard: Tab reaches the sign-in button, Enter presses it.
        self.wait_node("the sign-in button", "push button", "브라우저에서 로그인")
        activate(self.window)
        xdotool("key", "Tab")
        wait_for("the sign-in button to have the focus", lambda: any(
            n.focused for n in a11y.find(self.nodes(), "push button", "브라우저에서 로그인")), 10)
        xdotool("key", "Return")
        rooms = wait_for("the rooms", lambda: len(self.rooms()) >= 2 and self.rooms(), 40)
        # The focus is on the first room, never on the sign-out button (the window given the
        # keyboard again: the sign-in went through the browser).
        activate(self.window)
        try:
            focused = wait_for("the focus on a room", lambda: [
                n for n in self.nodes() if n.focused and n.role == "push button"], 10)
        except AssertionError:
            print("focused:", [n.line() for n in self.nodes() if n.focused])
            raise
        self.assertEqual([n.name for n in focused], [rooms[0].name])
        # c-stage's newest message is the newest of all rooms: it heads the list.
        [stage] = [b for b in rooms if b.name.startswith("# stage-cluster")]
        self.assertEqual(rooms[0].name, stage.name)

        # c-stage: its newest page, then the page before it; the list is read from there.
        a11y.press(stage)
        wait_for("the newest page", lambda: len(self.items()) >= 48, 15)
        older = a11y.find(self.nodes(), "push button", "이전 대화 더 보기", showing=False)
        a11y.press(older[0])
        wait_for("the page before it", lambda: len(self.items()) >= 98, 15)
        # Read from further up: the mouse wheel over the messages.
        [entry] = a11y.find(self.nodes(), "entry")
        x, y = a11y.center(entry)
        activate(self.window)
        xdotool("mousemove", str(x), str(y - 150))
        for _ in range(8):
            xdotool("click", "4")
        time.sleep(1)   # the list settles
        before = self.items()
        screenshot(self.window, "chat-reconnect-before-ko-light.png")

        # Text typed while the connection drops and comes back (a wait of a second or two).
        activate(self.window)
        [entry] = a11y.find(self.nodes(), "entry")
        x, y = a11y.center(entry)
        xdotool("mousemove", str(x), str(y), "click", "1")
        wait_for("the text box to have the focus", lambda: any(
            n.focused for n in a11y.find(self.nodes(), "entry")), 10)
        xdotool("type", "--delay", "40", FIRST_WORDS)
        auths = chat_frames().count("auth")
        _control("POST", "/chat/drop", {})
        xdotool("type", "--delay", "120", LAST_WORDS)
        wait_for("a new connection", lambda: chat_frames().count("auth") > auths, 20)
        [entry] = a11y.find(self.nodes(), "entry")
        self.assertEqual(entry_text(entry), FIRST_WORDS + LAST_WORDS)
        # Online again, with the room's newest page merged in: the same messages where they were.
        self.wait_online()
        time.sleep(1.5)
        after = self.items()
        self.assertEqual(sorted(set(before) - set(after)), [], "messages loaded before are kept")
        moved = {name: (before[name], after[name]) for name in before
                 if abs(before[name] - after[name]) > 2}
        self.assertEqual(moved, {}, "messages moved on the screen")

        # Enter while offline: nothing is sent and the text stays. The chat waits at least a
        # second before it connects again; the key is pressed well within that wait, and counts
        # only if no new connection's "auth" came before it.
        activate(self.window)
        for attempt in range(3):
            sends = chat_frames().count("send")
            dropped_at = time.monotonic()
            _control("POST", "/chat/drop", {})
            time.sleep(0.3)
            xdotool("key", "Return")
            pressed_at = time.monotonic()
            screenshot(self.window, "chat-reconnect-offline-ko-light.png")
            self.wait_online()
            if not [t for t, f in timed_frames() if f == "auth" and dropped_at < t < pressed_at]:
                break
            print(f"attempt {attempt}: connected again before the key")
        else:
            self.fail("the chat never stayed offline long enough for one key")
        [entry] = a11y.find(self.nodes(), "entry")
        self.assertEqual(entry_text(entry), FIRST_WORDS + LAST_WORDS)
        self.assertEqual(chat_frames().count("send"), sends)

        # Online: the same Enter sends the whole text. (The sandbox's chat server may let an idle
        # connection lapse now and then: an Enter that met such a gap kept the text, and the next
        # one, online, sends it.)
        activate(self.window)
        for attempt in range(3):
            self.wait_online()
            xdotool("key", "Return")
            try:
                wait_for("the send frame", lambda: chat_frames().count("send") == sends + 1, 3)
                break
            except AssertionError:
                [entry] = a11y.find(self.nodes(), "entry")
                self.assertEqual(entry_text(entry), FIRST_WORDS + LAST_WORDS)
                print(f"attempt {attempt}: offline again at the key")
        else:
            self.fail("no send frame after three Enters online")
        wait_for("the message shown", lambda: any(
            name.startswith(FIRST_WORDS + LAST_WORDS) for name in self.items()), 10)
        [entry] = a11y.find(self.nodes(), "entry")
        self.assertEqual(entry_text(entry), "")


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, ReconnectTest, identity_secrets, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
