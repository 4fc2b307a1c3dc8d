"""The chat page in the real program against the sandbox, as a user meets it: the chat window
opened from the tray shows the sign-in view; the sign-in goes through the recording browser; a
message typed with real key events reaches the chat server and comes back as sent; a message
pushed by another person appears and, with the window focused, is reported read 300 ms later;
signing out empties the rooms. The page is read the way a screen reader reads it, over AT-SPI
(the program runs with its accessibility bridge on). Screenshots of the sign-in and a room in
Korean and English, light and dark, go to the artifacts directory. Last, no credential anywhere
the run left anything.
"""

import re
import time
import unittest

from harness import a11y, tray
from harness.display import xdotool
from zel_e2e import (OutputTee, Program, _control, activate, identity_secrets, sandbox_log,
                     screenshot, set_browser_mode, start_on_console, wait_for, wait_window,
                     with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []

KO = {"lang": "ko_KR.UTF-8", "title": "ZelCloud 대화", "item": "대화", "login": "브라우저에서 로그인",
      "rooms": "대화", "logout": "로그아웃", "sending": "보내는 중…"}
EN = {"lang": "en_US.UTF-8", "title": "ZelCloud Chat", "item": "Chat", "login": "Sign in with browser",
      "rooms": "Chats", "logout": "Sign out", "sending": "Sending…"}


STAGE_MESSAGE = re.compile(r"스테이지 점검 (\d+)\b")


def chat_control(path, body):
    return _control("POST", "/chat" + path, body)


def frames():
    """(t, type) of every frame the chat server received, in order."""
    return [(r["t"], r.get("frame")) for r in sandbox_log()
            if r["service"] == "chat" and r["method"] == "FRAME"]


def frame_types():
    return [f for _, f in frames()]


def stage_numbers(page):
    """The numbers of c-stage's messages the log shows (the 118th and 119th have none)."""
    return {int(m.group(1)) for m in map(STAGE_MESSAGE.search, page.log_items()) if m}


class ChatPage:
    """One run of the program in one language and colour scheme, with its chat window open."""

    def __init__(self, texts, dark, name):
        self.texts = texts
        env = {"LANG": texts["lang"], "LC_ALL": texts["lang"], "NO_AT_BRIDGE": None,
               "GTK_THEME": "Adwaita:dark" if dark else None}
        self.app, _ = start_on_console(env=env, program=Program(name))
        try:
            item = tray.wait_for_item()
            tray.click_label(item, texts["item"])
            self.window = wait_window(texts["title"], timeout=15)
            self.wait_node("the page in the accessibility tree", "document web", texts["title"])
        except Exception:
            print("\n".join(n.line() for n in self.nodes()))
            self.stop()
            raise

    def stop(self):
        KEPT_LOGS.append(self.app.output())
        out = self.app.output()
        self.app.stop()
        if out:
            print(f"\n--- {self.app.name} output ---\n" + out)

    def nodes(self):
        return a11y.tree(self.app.proc.pid)

    def wait_node(self, what, role, name=None, timeout=20):
        return wait_for(what, lambda: a11y.find(self.nodes(), role, name), timeout)[0]

    def room_buttons(self):
        """The buttons of the shown rooms list."""
        return a11y.inside(self.nodes(), "list", self.texts["rooms"], "push button")

    def log_items(self):
        """The texts of the items of the shown message log."""
        return [n.name for n in a11y.inside(self.nodes(), "log", None, "list item")]

    def sign_in(self):
        """Signs in with the keyboard: Tab reaches the sign-in button, Enter presses it."""
        self.wait_node("the sign-in button", "push button", self.texts["login"])
        activate(self.window)
        xdotool("key", "Tab")
        wait_for("the sign-in button to have the focus", lambda: any(
            n.focused for n in a11y.find(self.nodes(), "push button", self.texts["login"])), 10)
        xdotool("key", "Return")
        wait_for("the rooms", lambda: len(self.room_buttons()) >= 2, 40)
        return self.room_buttons()

    def open_room(self, name):
        [button] = [b for b in self.room_buttons() if b.name.startswith(name)]
        a11y.press(button)
        return wait_for(f"the messages of {name}", self.log_items, 15)


class ChatPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_browser_mode("approve")

    def test_1_korean_light_sign_in_send_receive_read_sign_out(self):
        page = ChatPage(KO, dark=False, name="chat-page-ko")
        try:
            nodes = page.nodes()
            # The sign-in view as a screen reader meets it.
            for role, name in [("document web", KO["title"]), ("heading", "ZelCloud 계정으로 로그인"),
                               ("push button", KO["login"])]:
                self.assertTrue(a11y.find(nodes, role, name), (role, name))
            screenshot(page.window, "chat-signin-ko-light.png")

            rooms = page.sign_in()
            self.assertEqual([b.name.split(" ")[0] for b in rooms[:2]], ["#", "#"])
            self.assertEqual(frame_types()[:2], ["auth", "sync"])

            # c-stage has 120 messages: the first page of 50, with the older-messages button.
            items = page.open_room("# stage-cluster")
            wait_for("the newest page of history",
                     lambda: stage_numbers(page) == set(range(71, 118)) | {120}, 15)
            # Above the messages, scrolled out of view: in the tree, not shown.
            older = a11y.find(page.nodes(), "push button", "이전 대화 더 보기", showing=False)
            self.assertEqual(len(older), 1)
            self.assertIn("history", frame_types())
            # The older messages, by the keyboard-less way a screen reader presses a button.
            a11y.press(older[0])
            wait_for("the page before it", lambda: stage_numbers(page) == set(range(21, 118)) | {120}, 15)

            # Typed with real key events into the text box the pointer clicked; Enter sends.
            activate(page.window)
            [entry] = a11y.find(page.nodes(), "entry")
            x, y = a11y.center(entry)
            xdotool("mousemove", str(x), str(y), "click", "1")
            wait_for("the text box to have the focus", lambda: any(
                n.focused for n in a11y.find(page.nodes(), "entry")), 10)
            sends = frame_types().count("send")
            xdotool("type", "--delay", "20", "hello from the page")
            xdotool("key", "Return")
            wait_for("the send frame", lambda: frame_types().count("send") == sends + 1, 10)
            wait_for("the message back as sent", lambda: any(
                i.startswith("hello from the page") and KO["sending"] not in i
                for i in page.log_items()), 10)

            # Another person writes; the focused window reports it read after its 300 ms wait.
            activate(page.window)
            reads = frame_types().count("read")
            pushed_at = time.monotonic()
            chat_control("/push", {"room": "c-stage", "from": "minsu", "body": "pushed by minsu"})
            wait_for("the pushed message", lambda: any("pushed by minsu" in i
                                                       for i in page.log_items()), 10)
            wait_for("the read report", lambda: frame_types().count("read") > reads, 10)
            read_at = [t for t, f in frames() if f == "read"][-1]
            print(f"read reported {read_at - pushed_at:.2f} s after the push")
            self.assertGreaterEqual(read_at - pushed_at, 0.3)
            screenshot(page.window, "chat-room-ko-light.png")

            # A burst: every message shown, once and in order, however the events were batched.
            chat_control("/push", {"room": "c-stage", "from": "minsu", "body": "burst", "count": 40})
            def burst():
                return [int(m.group(1)) for m in map(re.compile(r"\bburst (\d+)").search,
                                                     page.log_items()) if m]
            wait_for("the whole burst", lambda: len(burst()) >= 40, 15)
            self.assertEqual(burst(), list(range(1, 41)))

            # Signing out empties the rooms and shows the sign-in view again.
            a11y.press(a11y.find(page.nodes(), "push button", KO["logout"])[0])
            page.wait_node("the sign-in view", "push button", KO["login"])
            self.assertEqual(page.room_buttons(), [])
            self.assertEqual(page.log_items(), [])
        finally:
            page.stop()

    def test_2_other_languages_and_schemes(self):
        for texts, dark, tag in [(KO, True, "ko-dark"), (EN, False, "en-light"),
                                 (EN, True, "en-dark")]:
            with self.subTest(tag):
                page = ChatPage(texts, dark=dark, name=f"chat-page-{tag}")
                try:
                    self.assertTrue(a11y.find(page.nodes(), "document web", texts["title"]))
                    screenshot(page.window, f"chat-signin-{tag}.png")
                    page.sign_in()
                    page.open_room("# stage-cluster")
                    wait_for("a page of history", lambda: len(stage_numbers(page)) == 48, 15)
                    screenshot(page.window, f"chat-room-{tag}.png")
                    a11y.press(a11y.find(page.nodes(), "push button", texts["logout"])[0])
                    page.wait_node("the sign-in view", "push button", texts["login"])
                finally:
                    page.stop()


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, ChatPageTest, identity_secrets, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
