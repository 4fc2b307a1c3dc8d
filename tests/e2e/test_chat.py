"""The chat's native side against the sandbox's identity provider and chat server, with a real
gnome-keyring, notification daemon and the recording browser completing the sign-in. The program
runs with a probe in place of the chat page (chat_probe/): it reports every call it makes through
the page bridge and every "collab" event it receives to the sandbox, and calls a command when a key
is typed into the chat window.

The tests run in order on one program: sign in, a quiet connection that holds, a message while the
chat window is hidden, a click on a notification that opens its room and the tray's unread mark
until the page reads, a 4401 close, dropped connections, a restart that keeps the sign-in (a click
on a notification there makes the chat window), a 4403 close, a sign-out that clears the unread
mark; last, no credential anywhere the run left anything. The sandbox build's short chat schedule
(waits of at most a few seconds) sets the pace.
"""

import time
import unittest

from harness import tray
from chat_probe_helpers import (CHAT_ITEM, CHAT_TITLE, ProbeCase, chat_connections,
                                chat_control, chat_frames, chat_item_label, chat_log, click_chat_item, probe_loads, states, statuses,
                                token_posts, tray_tooltip)
from zel_e2e import (MAIN_TITLE, OutputTee, Program, action_from_another_program, browser_urls,
                     click_notification, close_through_window_manager, identity_secrets,
                     is_viewable, notifications, notify_calls, offer_notification_actions,
                     page_reports, wait_for, wait_notification, wait_window, with_token_scan)
from zel_e2e import shown as shown_and_focused
from zel_e2e import windows as windows_titled

TEE = OutputTee()
KEPT_LOGS = []

AUTH_PATH = "/realms/zelcloud/protocol/openid-connect/auth"
# How long the chat stays quiet while its connection must hold: five times the sandbox build's
# silence limit.
QUIET_SECONDS = 30
REFRESH_KEY = ["service", "io.tolvarine.console", "username", "collab-refresh"]


def refresh_stored():
    """Whether gnome-keyring holds the chat's refresh token (looked up in-process, never printed)."""
    import gi
    gi.require_version("Secret", "1")
    from gi.repository import Secret
    attrs = dict(zip(REFRESH_KEY[::2], REFRESH_KEY[1::2])) | {"target": "default"}
    schema = Secret.Schema.new("org.freedesktop.Secret.Generic", Secret.SchemaFlags.DONT_MATCH_NAME,
                               {k: Secret.SchemaAttributeType.STRING for k in attrs})
    return bool(Secret.password_lookup_sync(schema, attrs, None))


class ChatTest(ProbeCase):
    run_name = "chat"
    kept_logs = KEPT_LOGS

    def test_1_sign_in_reaches_the_page_in_order(self):
        def first_calls():
            calls = [r for r in self.records() if r["event"] == "call"]
            return calls if len(calls) >= 4 else None
        first = wait_for("the probe's first calls", first_calls, 10)
        self.assertEqual(first[0]["result"],
                         {"status": {"state": "loggedOut"}, "me": None, "lastState": None,
                          "lang": "ko", "version": "0.3.0"})
        self.assertEqual([(c["command"], c["ok"], c.get("error")) for c in first[1:4]], [
            ("Collab_status", False, "command Collab_status not found"),
            ("collab_send", False, "invalid args for command collab_send: missing required key msg"),
            ("collab_send", False, "허용하지 않는 종류: Send"),
        ])
        # The console's page in the main window has no way to reach the commands.
        self.assertFalse(page_reports("/")[0]["chat_bridge"])

        self.press("l")
        # The engine's first "loggedOut" comes before or after the page has loaded.
        since = 1 if states(self.records())[:1] == ["loggedOut"] else 0
        self.wait_states("sign-in, then the connection", ["loggingIn", "connecting", "online"],
                         since, timeout=30)
        self.assertEqual(len([u for u in browser_urls() if AUTH_PATH in u]), 1)
        frames = chat_frames()
        self.assertEqual(frames[:2], ["auth", "sync"], frames)
        wait_for("the server's state to reach the page",
                 lambda: any(r.get("kind") == "server" and r["data"].get("t") == "state"
                             for r in self.records()), 10)
        self.assertTrue(refresh_stored())

    def test_1a_a_quiet_connection_holds(self):
        # The server pings within the build's silence limit: a room where nobody says anything
        # for a while keeps its one connection, and the page hears of no change.
        def upgrades():
            return [r["connection"] for r in chat_log() if r["method"] == "GET"]
        before = [c["id"] for c in chat_connections()]
        self.assertEqual(len(before), 1, before)
        since, upgraded = len(states(self.records())), upgrades()
        time.sleep(QUIET_SECONDS)
        self.assertEqual([c["id"] for c in chat_connections()], before)
        self.assertEqual(upgrades(), upgraded)
        self.assertEqual(states(self.records())[since:], [])

    def test_2_a_message_while_hidden_is_notified_and_reaches_the_page(self):
        close_through_window_manager(self.chat)
        wait_for("the chat window to be hidden", lambda: not is_viewable(self.chat), 10)
        body = "배포 끝났어요 " + "가" * 200
        before = len(notifications())
        chat_control("/push", {"room": "c-prod", "from": "minsu", "body": body})
        wait_notification("김민수 · prod-cluster", body[:140], after=before)
        wait_for("the message to reach the page", lambda: any(
            r.get("kind") == "server" and r["data"].get("t") == "msg" and
            r["data"]["msg"]["body"] == body for r in self.records()), 10)
        # Open again: the same window shows the same page, still loaded (no second load).
        loads = probe_loads()
        click_chat_item(self.item)
        wait_for("the chat window to be shown", lambda: is_viewable(self.chat), 10)
        self.assertEqual(windows_titled(CHAT_TITLE), [self.chat])
        self.assertEqual(probe_loads(), loads)

    def test_2a_a_click_on_a_notification_opens_its_room_and_the_tray_counts_until_read(self):
        # The message of the step before is unread (the probe reads only when told): the tray
        # says so, and the probe's "read" clears it.
        wait_for("the tray's unread mark", lambda: chat_item_label(self.item) == "대화 (1)", 10)
        base, *unread = tray_tooltip(self.item).split("\n")
        self.assertEqual(unread, ["읽지 않은 메시지 1개"])
        self.press("r")
        wait_for("the mark to go", lambda: chat_item_label(self.item) == CHAT_ITEM, 10)
        self.assertEqual(tray_tooltip(self.item), base)

        # Three messages while the chat window is hidden: one notification for the room, the
        # newest message with the count, that offers its click.
        offer_notification_actions()
        close_through_window_manager(self.chat)
        wait_for("the chat window to be hidden", lambda: not is_viewable(self.chat), 10)
        before = len(notify_calls())
        for n in (1, 2, 3):
            chat_control("/push", {"room": "c-prod", "from": "minsu", "body": f"묶음 {n}"})
        shown = wait_for("the room's notification with its count", lambda: [
            c for c in notify_calls()[before:]
            if c["title"] == "김민수 · prod-cluster (3)" and c["body"] == "묶음 3"], 10)[-1]
        calls = notify_calls()[before:]
        self.assertEqual({c["id"] for c in calls}, {shown["id"]}, "one notification for the room")
        self.assertEqual([c["actions"] for c in calls], [["default", ""]] * len(calls))
        self.assertEqual(chat_item_label(self.item), "대화 (3)")
        self.assertEqual(tray_tooltip(self.item), base + "\n읽지 않은 메시지 3개")

        # What leads nowhere: another action, an id the program never had, the same click from
        # another program than the notification server.
        click_notification(shown["id"], "reply")
        click_notification(shown["id"] + 1000)
        action_from_another_program(shown["id"])
        time.sleep(1)
        self.assertFalse(is_viewable(self.chat))
        opens = lambda: [r["data"] for r in self.records() if r.get("kind") == "open"]
        self.assertEqual(opens(), [])

        # The click shows and focuses the chat window, and its page opens the room.
        click_notification(shown["id"])
        wait_for("the chat window to be shown and focused", lambda: shown_and_focused(self.chat),
                 10)
        self.assertEqual(wait_for("the page to hear of the room", opens, 10),
                         [{"room": "c-prod"}])
        self.assertEqual(chat_item_label(self.item), "대화 (3)", "nothing read yet")
        self.press("r")
        wait_for("the mark to go", lambda: chat_item_label(self.item) == CHAT_ITEM, 10)
        self.assertEqual(tray_tooltip(self.item), base)

    def test_3_a_4401_close_refreshes_and_reconnects(self):
        posts, frames = len(token_posts()), len(chat_frames())
        since = len(states(self.records()))
        chat_control("/close", {"code": 4401})
        # Online all through the refresh; then the new connection.
        self.wait_states("a new connection", ["connecting", "online"], since)
        self.assertGreater(len(token_posts()), posts, "no refresh after 4401")
        self.assertEqual(chat_frames()[frames:frames + 2], ["auth", "sync"])

    def test_4_a_dropped_connection_waits_longer_each_time(self):
        since = len(states(self.records()))
        chat_control("/drop", {})
        self.wait_states("a wait, then the connection again", ["offline", "connecting", "online"],
                         since)
        # At once after "ready": the waits do not start over yet.
        chat_control("/drop", {})
        self.wait_states("a longer wait, then the connection again",
                         ["offline", "connecting", "online"] * 2, since)
        waits = [s for s in statuses(self.records())[since:] if s["state"] == "offline"]
        self.assertEqual(waits, [{"state": "offline", "retry_secs": 1, "reason": "연결 끊김"},
                                 {"state": "offline", "retry_secs": 2, "reason": "연결 끊김"}])

    def test_5_a_restart_connects_with_the_stored_sign_in(self):
        urls = len(browser_urls())
        # Quit from the tray: the program ends its workers, the chat's first; that is no sign-out.
        tray.click_label(self.item, "종료")
        wait_for("the program to end", lambda: not self.app.running(), 10)
        self.assertEqual(self.app.proc.returncode, 0, self.app.output())
        KEPT_LOGS.append(self.app.output())
        self.assertTrue(refresh_stored(), "quitting signed out")
        type(self).app = Program("chat-again", executable="zel-desktop-chat-probe").start()
        type(self).main = wait_window(MAIN_TITLE, timeout=20)
        type(self).item = tray.wait_for_item()
        # The engine starts with the program: online before any chat window, a message is
        # notified, and a click on the notification makes the chat window, whose page opens the
        # room once it has asked for its status.
        wait_for("the stored sign-in to connect", lambda: [
            c for c in chat_connections() if c["user"] == "dev" and c["authenticated"]], 20)
        before, loads = len(notify_calls()), probe_loads()
        chat_control("/push", {"room": "c-prod", "from": "minsu", "body": "다시 시작했어요"})
        shown = wait_for("the notification", lambda: [
            c for c in notify_calls()[before:]
            if (c["title"], c["body"]) == ("김민수 · prod-cluster", "다시 시작했어요")], 10)[-1]
        self.assertEqual(windows_titled(CHAT_TITLE), [])
        click_notification(shown["id"])
        type(self).chat = wait_window(CHAT_TITLE, timeout=15)
        type(self).load = wait_for("the probe page to load",
                                   lambda: [x for x in probe_loads() if x not in loads], 15)[-1]
        opened = wait_for("the page to hear of the room", lambda: [
            r for r in self.records() if r.get("kind") == "open"], 10)
        self.assertEqual([r["data"] for r in opened], [{"room": "c-prod"}])
        status_call = [r for r in self.records() if r["event"] == "call"][0]
        self.assertEqual(status_call["command"], "collab_status")
        self.assertLess(status_call["n"], opened[0]["n"])
        self.assertEqual(chat_item_label(self.item), "대화 (1)")
        wait_for("the stored sign-in to connect", lambda: self.current_state() == "online", 20)
        self.assertNotIn("loggingIn", states(self.records()))
        self.assertEqual(chat_frames()[-2:], ["auth", "sync"])
        self.assertEqual(len(browser_urls()), urls, "the browser was asked to sign in again")

    def test_6_a_4403_close_is_forbidden(self):
        since = len(states(self.records()))
        chat_control("/close", {"code": 4403})
        self.wait_states("the refusal", ["forbidden"], since)

    def test_7_signing_out_clears_the_unread_mark(self):
        # The restart's message is still unread; signing out leaves nothing unread.
        self.assertEqual(chat_item_label(self.item), "대화 (1)")
        since = len(states(self.records()))
        self.press("o")
        self.wait_states("the sign-out", ["loggedOut"], since)
        wait_for("the mark to go", lambda: chat_item_label(self.item) == CHAT_ITEM, 10)
        self.assertNotIn("\n", tray_tooltip(self.item))


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, ChatTest, identity_secrets, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
