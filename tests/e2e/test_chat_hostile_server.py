"""The chat's native side against a chat server that misbehaves on purpose, with the probe page in
place of the chat page (chat_probe_helpers.py): a server that closes every connection with 4401
right after "ready", and a flood of messages while the chat window is hidden.

The tests run in order on one program, signed in once; last, no credential anywhere the run left
anything. Times: the sandbox's log carries the monotonic clock, as time.monotonic() here does.
"""

import re
import statistics
import time
import unittest

from chat_probe_helpers import (ProbeCase, TrayTiming, chat_control, chat_log, probe_records,
                                states, status_records, token_posts)
from harness.display import xdotool
from zel_e2e import (CHAT_BACKOFF_MAX, OutputTee, activate, close_through_window_manager,
                     identity_secrets, is_viewable, notify_calls, wait_for, with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []

# How long the connections are counted while the server closes each one after "ready" (seconds).
STORM_WINDOW = 10
# The flood: messages pushed at once into a cluster room, then into a one-to-one room.
FLOOD = (("c-prod", "김민수 · prod-cluster", "flood", 10000),
         ("dm:dev:minsu", "김민수", "direct", 2000))
# "A few notifications a second": the most the desktop may get over a span of t seconds is
# FEW_BURST + FEW_PER_SECOND * t.
FEW_BURST = 5
FEW_PER_SECOND = 5
# The tray menu answers a panel within a fraction of a second, whatever the chat is doing.
TRAY_ANSWER_LIMIT = 0.5


def of_room(call, title):
    """Whether a notification is the room's whose notifications have this title: the title
    alone, or with the count of the room's unread messages ("김민수 · prod-cluster (3)")."""
    return call["title"] == title or re.fullmatch(re.escape(title) + r" \(\d+\+?\)", call["title"])


def upgrades(since_index):
    """The chat server's upgrade requests (one per connection) after the first `since_index`
    records of its log."""
    return [r for r in chat_log()[since_index:] if r["method"] == "GET"]


def connections_the_waits_allow(window):
    """How many connections can begin within `window` seconds of a 4401 close when each one is
    closed with 4401 right after "ready": a refresh and a connection at once, then a wait, a
    connection, a refresh and another connection, and so on, the waits doubling from 1 s up to
    the build's longest."""
    count, elapsed, wait = 0, 0.0, 1.0
    while True:
        count += 1  # the connection with the refreshed tokens, at once
        elapsed += wait
        if elapsed >= window:
            return count
        count += 1  # the connection after the wait
        wait = min(2 * wait, CHAT_BACKOFF_MAX)


class ChatHostileServerTest(ProbeCase):
    run_name = "chat-hostile-server"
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

    def back_online(self):
        chat_control("", {"close_after_ready": None})
        wait_for("the chat to be online again", lambda: self.current_state() == "online",
                 CHAT_BACKOFF_MAX + 20)

    def test_1_a_server_that_closes_every_connection_after_ready_gets_the_waits(self):
        wait_for("the chat to be online", lambda: self.current_state() == "online", 20)
        log_index, posts = len(chat_log()), len(token_posts())
        since = len(status_records(self.records()))
        chat_control("", {"close_after_ready": 4401})
        self.addCleanup(self.back_online)
        start = time.monotonic()
        chat_control("/close", {"code": 4401})
        time.sleep(STORM_WINDOW)

        began = [r["t"] for r in upgrades(log_index) if r["t"] < start + STORM_WINDOW]
        refreshes = [r for r in token_posts()[posts:] if r["t"] < start + STORM_WINDOW]
        allowed = connections_the_waits_allow(STORM_WINDOW)
        gaps = [round(b - a, 1) for a, b in zip([start] + began, began)]
        print(f"\n{len(began)} connections and {len(refreshes)} token refreshes in "
              f"{STORM_WINDOW} s (the waits allow {allowed} connections); the first gaps "
              f"{gaps[:10]} s")
        self.assertGreaterEqual(len(began), 2, "the chat did not connect again")
        self.assertLessEqual(len(began), allowed, "the chat connected again without the waits")
        self.assertLessEqual(len(refreshes), (allowed + 1) // 2)
        # The page hears of the waits, each longer than the one before.
        waits = wait_for("the page to hear of three waits", lambda: [
            r["data"]["retry_secs"] for r in status_records(self.records())[since:]
            if r["data"]["state"] == "offline"][:3] or None, 10)
        self.assertEqual(waits, [1, 2, 4][:len(waits)])

    def test_2_a_flood_while_hidden_gives_a_few_notifications_and_the_tray_answers(self):
        wait_for("the chat to be online", lambda: self.current_state() == "online", 20)
        close_through_window_manager(self.chat)
        wait_for("the chat window to be hidden", lambda: not is_viewable(self.chat), 10)
        before = len(notify_calls())
        timing = TrayTiming(self.item, 180)
        time.sleep(1)  # the tray's answers before the flood, for comparison
        start = time.monotonic()
        for room, _, body, count in FLOOD:
            chat_control("/push", {"room": room, "from": "minsu", "body": body, "count": count})

        def newest_shown():
            calls = notify_calls()[before:]
            return calls if all(any(of_room(c, title) and c["body"] == f"{body} {count}"
                                    for c in calls) for _, title, body, count in FLOOD) else None
        try:
            wait_for("the newest message of each room on the desktop", newest_shown, 90, 0.5)
        finally:
            time.sleep(2)  # anything still on its way
            span = time.monotonic() - start
            samples = timing.stop()
        calls = notify_calls()[before:]

        during = [took for at, took in samples if at >= start]
        answered = [took for took in during if took is not None]
        print(f"\n{len(calls)} notifications over {span:.1f} s for "
              f"{sum(f[3] for f in FLOOD)} messages; the tray answered {len(answered)} of "
              f"{len(during)} reads meanwhile, median {statistics.median(answered or [0]):.3f} s, "
              f"slowest {max(answered or [0]):.3f} s (before the flood: slowest "
              f"{max([t for a, t in samples if a < start and t is not None] or [0]):.3f} s)")
        self.assertEqual(len(answered), len(during), "a tray read failed during the flood")
        self.assertGreater(len(answered), 10)
        self.assertLess(max(answered), TRAY_ANSWER_LIMIT)
        self.assertLessEqual(len(calls), FEW_BURST + FEW_PER_SECOND * span)
        # One notification per room on the desktop: each room's first call makes it, every later
        # call of that room replaces it by the id the server gave for it (the mock daemon answers
        # a replacing call with the id it replaces), and the last one shows the newest message.
        ids = {}
        for room, title, body, count in FLOOD:
            mine = [c for c in calls if of_room(c, title)]
            self.assertEqual(mine[0]["replaces_id"], 0, room)
            # The newest message, and how many of the room's are unread (the probe reads none).
            self.assertEqual((mine[-1]["title"], mine[-1]["body"]),
                             (f"{title} (99+)", f"{body} {count}"), room)
            if len(mine) > 1:
                later = {c["replaces_id"] for c in mine[1:]}
                self.assertEqual(len(later), 1, f"{room}: replaces {later}")
                ids[room] = later.pop()
                self.assertNotEqual(ids[room], 0, room)
        self.assertIn("c-prod", ids, "the flood's room had one notification only")
        self.assertEqual(len(set(ids.values())), len(ids), ids)

        # The page hears of the messages in order, none left out (the probe reports them one by
        # one, far slower than they come: what it has reported so far).
        want = [f"{body} {i}" for _, _, body, count in FLOOD for i in range(1, count + 1)]
        bodies = [r["data"]["msg"]["body"] for r in self.records()
                  if r.get("kind") == "server" and r["data"].get("t") == "msg"]
        self.assertGreater(len(bodies), 0)
        self.assertEqual(bodies, want[:len(bodies)])


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, ChatHostileServerTest, identity_secrets, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
