"""The chat's native side when things around it go wrong, with the probe page in place of the chat
page (chat_probe_helpers.py): a chat server that keeps the connection open but stops answering,
and the program's UI thread held busy while the chat's worker has work to do (the sandbox build
holds it for a while on SIGUSR2 and says so on stderr).

The tests run in order on one program, signed in once: a message the server never answers; the
idle check while the UI thread is held; a message to notify and a 4401 close while it is held;
last, no credential anywhere the run left anything.

Times: the sandbox's log and the probe's reports carry the monotonic clock, as time.monotonic()
here does. A hold begins after the signal and lasts its length, so it ends no earlier than the
signal's time plus that length: what reached the sandbox before then came while it lasted, and
what the page reported after then came once it was over.
"""

import json
import math
import os
import re
import signal
import time
import unittest

from harness.display import xdotool
from chat_probe_helpers import (ProbeCase, chat_control, chat_log, probe_records, status_records,
                                states, statuses, token_posts)
from zel_e2e import (CHAT_BACKOFF_MAX, CHAT_IDLE_CHECK, CHAT_IDLE_LIMIT, OutputTee, _control,
                     activate,
                     close_through_window_manager, identity_secrets, is_viewable, notifications,
                     wait_for, wait_notification, with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []

# How long the program gives the server to answer a message it sent (seconds).
SEND_LIMIT = 15
HOLD_LINE = re.compile(r"^holding the UI thread for (\d+) s$", re.M)
# How long the sandbox build holds its UI thread on SIGUSR2 (seconds).
HOLD_SECONDS = 3


def connections():
    """The chat server's open connections: {id: record}."""
    return {c["id"]: c for c in _control("GET", "/chat")}


def server_records(records, t=None):
    """The probe's reports of server messages (of type `t`)."""
    return [r for r in records if r.get("event") == "collab" and r.get("kind") == "server"
            and (t is None or r["data"].get("t") == t)]


def wait_or_tell(test, what, fn, timeout, instead):
    """wait_for, failing with what happened instead (`instead()`, a text) added."""
    try:
        return wait_for(what, fn, timeout)
    except AssertionError as e:
        message = f"{e}; instead: {instead()}"
    test.fail(message)


def frames_after(index, frame):
    """The chat server's log records of `frame` frames after the first `index` records."""
    return [r for r in chat_log()[index:] if r["method"] == "FRAME" and r.get("frame") == frame]


class ChatFaultsTest(ProbeCase):
    run_name = "chat-faults"
    kept_logs = KEPT_LOGS

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            activate(cls.chat)
            xdotool("key", "l")
            wait_for("the sign-in and the connection",
                     lambda: states(probe_records(cls.load))[-1:] == ["online"], 30)
        except Exception:
            cls.tearDownClass()
            raise

    def fresh_connection(self):
        """Waits until the chat is online and the server has just answered it (a "sync" typed
        into the page, answered with "state"); a connection that comes and goes meanwhile has the
        sync typed again until it gets its answer. Returns the connection's id."""
        def answered():
            wait_for("the chat to be online", lambda: self.current_state() == "online", 20)
            seen = len(server_records(self.records(), "state"))
            self.press("y")
            try:
                wait_for("the answer to a sync",
                         lambda: len(server_records(self.records(), "state")) > seen, 5)
            except AssertionError:
                return None
            open_now = [c for c in connections().values() if c["authenticated"]]
            return open_now[0]["id"] if len(open_now) == 1 else None
        return wait_for("a connection the server has just answered", answered, 40, 0)

    def hold_ui_thread(self):
        """Holds the program's UI thread (SIGUSR2) and returns once the hold has begun, with the
        earliest time it can end. The test's clean-up waits for that time."""
        before = len(HOLD_LINE.findall(self.app.output()))
        sent = time.monotonic()
        os.kill(self.app.proc.pid, signal.SIGUSR2)
        lines = wait_for("the program to hold its UI thread",
                         lambda: HOLD_LINE.findall(self.app.output())[before:], 10)
        end = sent + int(lines[0])
        self.addCleanup(lambda: time.sleep(max(0.0, end - time.monotonic())))
        return end

    def test_1_a_message_the_server_never_answers_ends_the_connection(self):
        self.fresh_connection()
        chat_control("", {"deaf": True})
        self.addCleanup(chat_control, "", {"deaf": False})
        deaf = {i for i, c in connections().items() if c["deaf"]}
        self.assertTrue(deaf, "no connection was open to be made deaf")
        since, log_index = len(status_records(self.records())), len(chat_log())
        sends_before = len([r for r in self.records() if r.get("cid")])

        self.press("m")
        call = wait_for("the page's message to be handed over", lambda: [
            r for r in self.records() if r.get("cid")][sends_before:], 10)[0]
        self.assertTrue(call["ok"], call)
        cid = call["cid"]
        frame = wait_for("the message at the server", lambda: frames_after(log_index, "send"),
                         10)[0]
        self.assertTrue(frame.get("deaf") and frame["connection"] in deaf,
                        f"the message went to a connection that answers: {frame}")

        # The connection ends once the message has gone unanswered for the limit, and not before.
        ended = wait_or_tell(self, "the unanswered connection to end", lambda: [
            r for r in status_records(self.records())[since:] if r["data"]["state"] != "online"],
            SEND_LIMIT + 15, lambda: f"the page heard {statuses(self.records())[since:]} and the "
            f"server has {list(connections().values())} open")[0]
        self.assertEqual(ended["data"]["state"], "offline", ended)
        self.assertEqual(ended["data"]["reason"], "보내기 실패", ended)
        self.assertIn(ended["data"]["retry_secs"], range(1, int(CHAT_BACKOFF_MAX) + 1), ended)
        after = ended["t"] - frame["t"]
        print(f"\nthe unanswered connection ended {after:.1f} s after the message reached the "
              "server")
        self.assertGreaterEqual(after, SEND_LIMIT - 1.5)
        self.assertLessEqual(after, SEND_LIMIT + 3)

        # Then the usual wait, and a new connection, which answers.
        wait_for("the chat to connect again", lambda: states(self.records())[since:since + 3]
                 == ["offline", "connecting", "online"], 20)
        auth = frames_after(log_index, "auth")
        self.assertTrue(auth, "no new connection")
        self.assertNotIn(auth[0]["connection"], deaf)
        self.assertFalse(auth[0].get("deaf"))
        wait_for("the new connection's state to reach the page", lambda: [
            r for r in server_records(self.records(), "state") if r["n"] > ended["n"]], 10)
        # The server never answered the message, so the page never heard of it again.
        heard = [r["data"] for r in server_records(self.records()) if cid in json.dumps(r["data"])]
        self.assertEqual(heard, [])

    def silent_connection(self):
        """Makes the server silent right after it has answered a fresh connection, when the idle
        check that will end the connection is known to the moment. Returns the connection's id
        and that check's time.

        The checks come every idle-check period from the connection's "auth"; the first one that
        finds more than the idle limit of silence since the server's last data ends it. The last
        data came between the server's answer to the sync and the switch to silence (a ping in
        between counts from when it came). When the limit ends within that short span, which of
        two checks ends the connection is open: a new connection is taken then."""
        for _ in range(5):
            connection = self.fresh_connection()
            log = chat_log()
            auth = [r["t"] for r in log if r.get("frame") == "auth"
                    and r.get("connection") == connection][0]
            last_answered = [r["t"] for r in log if r.get("frame") == "sync"
                             and r.get("connection") == connection][-1]
            chat_control("", {"silent": True})
            silent_from = time.monotonic()

            def ending_check(last_data):
                periods = math.floor((last_data + CHAT_IDLE_LIMIT - auth) / CHAT_IDLE_CHECK) + 1
                return auth + periods * CHAT_IDLE_CHECK
            check = ending_check(last_answered)
            if ending_check(silent_from) == check and connection in connections():
                return connection, check
            chat_control("", {"silent": False})
        self.fail("no connection whose ending check could be told")

    def test_2_the_idle_check_goes_on_while_the_ui_thread_is_held(self):
        since = len(status_records(self.records()))
        self.addCleanup(self.wait_online_again)
        self.addCleanup(chat_control, "", {"silent": False})
        connection, check = self.silent_connection()

        # The hold covers the check that ends the connection, with half the hold on each side.
        time.sleep(max(0.0, check - HOLD_SECONDS / 2 - time.monotonic()))
        end = self.hold_ui_thread()
        self.assertIn(connection, connections(), "the connection ended before the hold")
        gone = wait_for("the silent connection to end", lambda: (
            connection not in connections() and time.monotonic()),
            end - time.monotonic() + CHAT_IDLE_CHECK)
        print(f"\nthe silent connection ended {gone - check:+.1f} s from its ending check, "
              f"{end - gone:.1f} s or more before the hold's end")
        self.assertLess(gone, end, "the connection ended only after the hold")

        # The page hears of it once the hold is over.
        offline = wait_for("the page to hear of the end", lambda: [
            r for r in status_records(self.records())[since:]
            if r["data"]["state"] == "offline"], 10)[0]
        self.assertEqual(offline["data"]["reason"], "응답 없음", offline)
        self.assertGreaterEqual(offline["t"], end, "the page heard of it during the hold")

    def wait_online_again(self):
        # A connection opened while the server was silent never got its "ready": dropping it
        # makes the chat connect again at once instead of at the end of its time limit.
        chat_control("/drop", {})
        wait_for("the chat to be online again", lambda: self.current_state() == "online", 30)

    def test_3_a_message_and_a_4401_close_while_the_ui_thread_is_held(self):
        connection = self.fresh_connection()
        close_through_window_manager(self.chat)
        wait_for("the chat window to be hidden", lambda: not is_viewable(self.chat), 10)
        since, log_index = len(status_records(self.records())), len(chat_log())
        posts, shown = len(token_posts()), len(notifications())
        body = "점검 끝났어요"

        end = self.hold_ui_thread()
        # A message to notify (the chat window is hidden), then the server rejects the token.
        chat_control("/push", {"room": "c-prod", "from": "minsu", "body": body})
        chat_control("/close", {"code": 4401})

        # The chat's worker refreshes the token and connects again while the UI thread is held.
        refresh = wait_or_tell(self, "the token refresh while the UI thread is held",
                               lambda: token_posts()[posts:], end - time.monotonic() + 5,
                               lambda: f"the page heard {statuses(self.records())[since:]} after "
                               "the hold")[0]
        auth = wait_for("the new connection's auth while the UI thread is held", lambda: [
            r for r in frames_after(log_index, "auth") if r["connection"] != connection],
            end - time.monotonic() + 5)[0]
        print(f"\nrefresh {end - refresh['t']:.1f} s and auth {end - auth['t']:.1f} s before the "
              "hold's end")
        self.assertLess(refresh["t"], end, "the token was refreshed only after the hold")
        self.assertLess(auth["t"], end, "the chat connected again only after the hold")

        # The page gets what happened once the hold is over.
        wait_for("the page to hear of the new connection", lambda: states(self.records())[
            since:since + 2] == ["connecting", "online"], 15)
        msg = wait_for("the message to reach the page", lambda: [
            r for r in server_records(self.records(), "msg") if r["data"]["msg"]["body"] == body],
            10)[0]
        heard = status_records(self.records())[since:since + 2] + [msg]
        self.assertEqual([r for r in heard if r["t"] < end], [],
                         "the page heard of it during the hold")
        wait_notification("김민수 · prod-cluster", body, after=shown)


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, ChatFaultsTest, identity_secrets, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
