"""The cluster monitor against the sandbox's usage summary, with a real gnome-keyring, clipboard
(xclip), notification daemon and status-notifier watcher: poll cycles, the tray they draw, token
pastes through the tray menu and stopping the monitor; last, no token anywhere the run left
anything.

The sandbox build's poll interval (POLL_INTERVAL, a few seconds) sets the pace. The sandbox logs
which accepted token each summary request carried (`token_index`, a position, never the value), so
the monitor's requests are told from a validation's.
"""

import json
import os
import re
import secrets
import signal
import subprocess
import time
import unittest

from harness import tray
from harness.tray import action, info
from zel_e2e import (KEYCHAIN_LIMIT, MAIN_TITLE, POLL_INTERVAL, OutputTee, Program,
                     clear_clipboard, click_notification, minimize, notifications, notify_calls,
                     offer_notification_actions, page_reports, requests, reset_sandbox, sandbox_log,
                     set_clipboard, set_mode, set_monitor, shown, store_monitor_token,
                     stored_monitor_token, wait_for, wait_notification, wait_window,
                     with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []  # the sandbox's request log of each test, for the final scan

SUMMARY = "/api/v1/usage/summary"
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons")
# Fresh test values each run; compared in this process only, never printed.
TOKENS = {name: "zeld_" + secrets.token_hex(20) for name in ("first", "second", "refused")}

PASTE = "모니터링 토큰 붙여넣기 (클립보드)"
REPLACE = "모니터링 토큰 교체 (클립보드)"
STOP = "모니터링 끄기"
# C.UTF-8 names no language: the chat item is Korean.
FIXED = [action("콘솔 열기"), action("대화"), action("새로고침"), action("로그아웃 / 재로그인")]
SEP = tray.SEPARATOR
QUIT = [SEP, action("종료")]
REAUTH = "재인증 필요 — 토큰 만료/폐기"
UNCONFIGURED = "ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)"
STOPPED = "ZelConsole — 모니터링 꺼짐(트레이에서 토큰을 붙여넣어 켜기)"
HEADER = "클러스터 2 · 노드 5"
NOT_RECOGNISED = ("토큰 인식 실패", "클립보드에 zeld_ 로 시작하는 토큰이 없습니다. 콘솔 설정에서 "
                  "monitor(읽기전용) 토큰을 복사한 뒤 다시 시도하세요.")


def title(item):
    return tray.item_properties(item)["Title"]


def picture(item):
    with open(tray.item_properties(item)["IconName"], "rb") as f:
        return f.read()


def icon(level):
    with open(os.path.join(ICONS, f"tray-{level}.png"), "rb") as f:
        return f.read()


def keyring_pid():
    """The process that serves the session's Secret Service."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "org.freedesktop.secrets"], capture_output=True, text=True, check=True,
                         timeout=5).stdout
    return int(re.search(r"\d+", out.split()[-1]).group(0))


def row(cid, name, status):
    return {"id": cid, "name": name, "status": status}


class MonitorTest(unittest.TestCase):
    def setUp(self):
        reset_sandbox()
        self.app = Program()

    def tearDown(self):
        self.app.stop()
        clear_clipboard()
        KEPT_LOGS.append(json.dumps(sandbox_log()))
        reset_sandbox()

    def assertStored(self, name):
        # Compared here, never shown: a failure names the expected token, not its value.
        stored = stored_monitor_token()
        expected = None if name is None else TOKENS[name]
        self.assertTrue(stored == expected, f"the keychain does not hold the {name} token")

    def wait_tray(self, what, predicate, timeout=5.0):
        """wait_for, failing with what the tray and the notification daemon show."""
        try:
            wait_for(what, predicate, timeout)
        except AssertionError as e:
            pictures = {icon(level): level for level in ("normal", "changing", "failing",
                                                         "reauth")}
            raise AssertionError(f"{e}; title {title(self.item)!r}, picture "
                                 f"{pictures.get(picture(self.item), 'unknown')}, menu "
                                 f"{tray.menu(self.item)}, notifications {notifications()}"
                                 ) from None

    def next_cycle(self, before):
        """Waits for the next summary request after `before` of them; gives it."""
        return wait_for("the next poll cycle",
                        lambda: requests(path=SUMMARY)[before:], POLL_INTERVAL + 10)[0]

    def start_connected(self, token):
        """Starts the program with `token` stored and accepted; waits for the first summary."""
        set_monitor(tokens=[TOKENS[token]], counts={"clusters": 2, "nodes": 5},
                    clusters=[row("c-a", "alpha", "ACTIVE"), row("c-b", "beta", "UPDATING")])
        store_monitor_token(TOKENS[token])
        self.app.start()
        self.item = tray.wait_for_item(timeout=20)
        self.wait_tray("the summary in the tray", lambda: title(self.item) == HEADER, 15)
        return self.item

    def paste(self, item, clipboard, mime="text/plain"):
        set_clipboard(clipboard, mime)
        seen = len(notifications())
        label = REPLACE if any(label == REPLACE for label, *_ in tray.menu(item)) else PASTE
        tray.click_label(item, label)
        return seen

    def test_cycles_pastes_and_stop(self):
        first, second, refused = TOKENS["first"], TOKENS["second"], TOKENS["refused"]
        item = self.start_connected("first")

        # The first cycle ran as soon as the console's page had loaded (the page goes first), with
        # the stored token as a bearer credential.
        polls = requests(path=SUMMARY)
        self.assertLess(polls[0]["t"] - self.app.started_at, 10.0)
        self.assertGreater(polls[0]["t"], page_reports("/")[0]["t"])
        self.assertEqual((polls[0]["auth_scheme"], polls[0]["token_index"]), ("Bearer", 0))
        header = HEADER
        connected = [info(header), SEP, info("🟢 alpha — 정상"), info("🟡 beta — 업데이트"), SEP,
                     *FIXED, SEP, action(REPLACE), action(STOP), *QUIT]
        self.assertEqual(tray.menu(item), connected)
        self.assertEqual(picture(item), icon("changing"))
        self.assertEqual(notifications(), [], "the first summary only sets the baseline")

        with self.subTest("an image on the clipboard is not a token"):
            seen = self.paste(item, icon("normal"), "image/png")
            wait_notification(*NOT_RECOGNISED, after=seen)
            self.assertEqual([r["token_index"] for r in requests(path=SUMMARY)
                              if r["token_index"] != 0], [], "no request but the monitor's")
            self.assertStored("first")

        with self.subTest("a candidate the console refuses is not stored"):
            seen = self.paste(item, refused)
            wait_notification("토큰 거부됨", "이 토큰은 유효하지 않거나 만료/폐기되었습니다.",
                              after=seen)
            candidates = [r for r in requests(path=SUMMARY) if r["token_index"] != 0]
            self.assertEqual([(r["auth_scheme"], r["token_index"]) for r in candidates],
                             [("Bearer", -1)], "one request with the unknown candidate")
            self.assertStored("first")

        with self.subTest("a good candidate is trimmed, validated and stored"):
            set_monitor(tokens=[first, second])
            seen = self.paste(item, " \t" + second + " \n")
            wait_notification("모니터링 연결됨",
                              "monitor 토큰이 저장되었습니다. 곧 클러스터 상태를 표시합니다.",
                              after=seen)
            self.assertStored("second")
            self.assertEqual(tray.menu(item), connected, "validation leaves the tray to the poller")

        # Only the new token is accepted from now on: the next cycle reads it from the keychain,
        # or it would be refused and show the grey picture instead of the failing cluster.
        offer_notification_actions()
        seen = len(notifications())
        before = len(requests(path=SUMMARY))
        set_monitor(tokens=[second],
                    clusters=[row("c-a", "alpha", "ERROR"), row("c-b", "beta", "UPDATING")])
        failing_cycle = self.next_cycle(before)
        self.wait_tray("the failing picture", lambda: picture(item) == icon("failing"))
        wait_notification("⚠️ 클러스터 오류", "alpha 이(가) 오류 상태입니다.", after=seen)
        self.assertEqual(notifications()[seen:],
                         [("⚠️ 클러스터 오류", "alpha 이(가) 오류 상태입니다.")])
        self.assertEqual(tray.menu(item)[:4], [info(header), SEP, info("🔴 alpha — 오류"),
                                               info("🟡 beta — 업데이트")])

        with self.subTest("a click on the cluster's notification shows the console"):
            main = wait_window(MAIN_TITLE)
            minimize(main)
            wait_for("the console to be minimized", lambda: not shown(main), 5)
            failed = notify_calls()[-1]
            self.assertEqual((failed["title"], failed["actions"]),
                             ("⚠️ 클러스터 오류", ["default", ""]))
            click_notification(failed["id"])
            wait_for("the console to be shown and focused", lambda: shown(main), 10)

        # The console refuses the token: grey picture, no rows, the token kept.
        set_monitor(answer="403")
        refused_cycle = self.next_cycle(len(requests(path=SUMMARY)))
        gap = refused_cycle["t"] - failing_cycle["t"]
        self.assertGreaterEqual(gap, POLL_INTERVAL - 0.1, "cycles are a poll interval apart")
        self.assertLess(gap, POLL_INTERVAL + 5)
        self.wait_tray("the refused state", lambda: title(item) == REAUTH)
        self.assertEqual(picture(item), icon("reauth"))
        self.assertEqual(tray.menu(item), [info(REAUTH), SEP, *FIXED, SEP, action(REPLACE),
                                           action(STOP), *QUIT])
        self.assertStored("second")

        # Stopping deletes the entry and sets the stopped state at once.
        seen = len(notifications())
        tray.click_label(item, STOP)
        wait_notification("모니터링 꺼짐", "저장된 monitor 토큰을 삭제했습니다.", after=seen)
        self.wait_tray("the stopped state", lambda: title(item) == STOPPED)
        self.assertStored(None)
        self.assertEqual(tray.menu(item), [info(STOPPED), SEP, *FIXED, SEP, action(PASTE), *QUIT])
        self.assertEqual(picture(item), icon("normal"))
        self.assertTrue(self.app.running(), self.app.output())

    def test_a_console_page_that_never_loads_holds_the_first_cycle_a_second_at_most(self):
        set_mode(console_never_loads=True)
        self.start_connected("first")
        first = requests(path=SUMMARY)[0]["t"] - self.app.started_at
        self.assertGreater(first, 1.0)
        self.assertLess(first, 10.0)
        self.assertEqual(page_reports("/"), [])

    def test_cluster_names_cannot_fake_or_hide_a_status(self):
        set_monitor(tokens=[TOKENS["first"]], counts={"clusters": 3, "nodes": 3}, clusters=[
            row("c-a", "prod\u0000db", "ERROR"),
            row("c-b", "fdp.exe\u202e — 정상\u202c", "ERROR"),
            row("c-c", "n" * 5000 + "\x1b[0m", "WEIRD\u2066\n"),
        ])
        store_monitor_token(TOKENS["first"])
        self.app.start()
        item = self.item = tray.wait_for_item(timeout=20)
        header = "클러스터 3 · 노드 3"
        self.wait_tray("the summary in the tray", lambda: title(item) == header, 15)
        self.assertEqual(tray.menu(item)[2:5], [
            info("🔴 proddb — 오류"),
            info("🔴 fdp.exe — 정상 — 오류"),
            info("🟡 " + "n" * 79 + "… — WEIRD "),
        ])

    def test_stopping_while_the_keychain_hangs_freezes_nothing(self):
        item = self.start_connected("first")
        keyring = keyring_pid()
        os.kill(keyring, signal.SIGSTOP)
        try:
            seen = len(notifications())
            tray.click_label(item, STOP)
            start = time.monotonic()
            self.assertEqual(tray.menu(item)[0], info(HEADER), "the menu answers meanwhile")
            self.assertLess(time.monotonic() - start, 1.0, "the tray froze while the keychain hung")
            # The keychain call gives up at its limit; the stop is reported all the same.
            wait_notification("모니터링 꺼짐", "저장된 monitor 토큰을 삭제했습니다.", after=seen,
                              timeout=KEYCHAIN_LIMIT + 5)
        finally:
            os.kill(keyring, signal.SIGCONT)
        self.assertTrue(self.app.running(), self.app.output())

    def test_stopping_during_a_slow_cycle_keeps_the_stopped_state(self):
        item = self.start_connected("first")
        # The next cycle's answer comes well within the poller's time limit, but only after the
        # monitor was stopped.
        slow = 2.5
        set_monitor(answer="slow", slow_ms=int(slow * 1000))
        in_flight = self.next_cycle(len(requests(path=SUMMARY)))
        tray.click_label(item, STOP)
        self.wait_tray("the stopped state", lambda: title(item) == STOPPED)
        self.assertStored(None)
        wait_for("the slow answer to have been sent",
                 lambda: time.monotonic() > in_flight["t"] + slow + 1.0, slow + 5)
        self.assertEqual(title(item), STOPPED, "a cycle that began before the stop showed its result")
        self.assertEqual(tray.menu(item), [info(STOPPED), SEP, *FIXED, SEP, action(PASTE), *QUIT])
        # The next cycle finds no token.
        self.wait_tray("the unconfigured state", lambda: title(item) == UNCONFIGURED,
                       POLL_INTERVAL + 10)


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, MonitorTest, TOKENS.values(), TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
