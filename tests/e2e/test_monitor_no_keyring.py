"""The cluster monitor in a session whose bus has no Secret Service, and where none can be
started (session.sh with ZEL_E2E_NO_SECRET_SERVICE=1): the poller shows the unconfigured state, a
pasted token that the console accepts cannot be stored, even when the console answers only after
16 s (past the poller's 15 s limit), and the program keeps answering meanwhile. Last, no token anywhere the run left anything.
"""

import json
import secrets
import time
import unittest

from harness import bus, tray
from harness.tray import SEPARATOR, action, info
from zel_e2e import (OutputTee, Program, clear_clipboard, notifications, requests, reset_sandbox,
                     sandbox_log, set_clipboard, set_monitor, wait_for, wait_notification,
                     with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []

SUMMARY = "/api/v1/usage/summary"
TOKEN = "zeld_" + secrets.token_hex(20)  # a fresh test value; never printed
UNCONFIGURED = "ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)"
PASTE = "모니터링 토큰 붙여넣기 (클립보드)"
NOT_RECOGNISED = ("토큰 인식 실패", "클립보드에 zeld_ 로 시작하는 토큰이 없습니다. 콘솔 설정에서 "
                  "monitor(읽기전용) 토큰을 복사한 뒤 다시 시도하세요.")
UNCONFIGURED_MENU = [info(UNCONFIGURED), SEPARATOR, action("콘솔 열기"), action("대화"),
                     action("새로고침"), action("로그아웃 / 재로그인"), SEPARATOR, action(PASTE),
                     SEPARATOR, action("종료")]


def secret_service_reachable():
    name = "org.freedesktop.secrets"
    return bus.name_has_owner(name) or name in bus.activatable_names()


class NoSecretServiceTest(unittest.TestCase):
    def setUp(self):
        if secret_service_reachable():
            self.fail("this file needs a session without a Secret Service: "
                      "run it with ZEL_E2E_NO_SECRET_SERVICE=1")
        reset_sandbox()
        self.app = Program()

    def tearDown(self):
        self.app.stop()
        clear_clipboard()
        KEPT_LOGS.append(json.dumps(sandbox_log()))
        reset_sandbox()

    def test_unconfigured_then_paste_cannot_store(self):
        set_monitor(tokens=[TOKEN], counts={"clusters": 1, "nodes": 3},
                    clusters=[{"id": "c-a", "name": "alpha", "status": "ACTIVE"}])
        self.app.start()
        item = tray.wait_for_item(timeout=20)
        wait_for("the unconfigured state",
                 lambda: tray.item_properties(item)["Title"] == UNCONFIGURED, 15)
        self.assertEqual(tray.menu(item), UNCONFIGURED_MENU)
        self.assertEqual(requests(path=SUMMARY), [], "no token, no request")

        # The console accepts the token; only storing it fails, and promptly.
        set_clipboard("\n  " + TOKEN + "\t\n")
        seen = len(notifications())
        clicked = time.monotonic()
        tray.click_label(item, PASTE)
        wait_notification("저장 실패", "OS 키체인에 저장하지 못했습니다.", after=seen, timeout=15)
        self.assertLess(time.monotonic() - clicked, 10.0)
        self.assertEqual([r["auth_scheme"] for r in requests(path=SUMMARY)], ["Bearer"])
        self.assertEqual(notifications()[seen:], [("저장 실패", "OS 키체인에 저장하지 못했습니다.")])

        # A console that answers only after 16 s, later than the poller would wait: validation has
        # no overall time limit, so the answer still counts; meanwhile the menu is read and a click
        # is handled on the UI thread.
        set_monitor(answer="slow", slow_ms=16000)
        seen = len(notifications())
        clicked = time.monotonic()
        tray.click_label(item, PASTE)
        wait_for("the held validation request", lambda: len(requests(path=SUMMARY)) == 2, 5)
        self.assertEqual(tray.menu(item), UNCONFIGURED_MENU)
        set_clipboard("not a token")
        tray.click_label(item, PASTE)
        wait_notification(*NOT_RECOGNISED, after=seen, timeout=5)
        self.assertLess(time.monotonic() - clicked, 10.0)
        wait_notification("저장 실패", "OS 키체인에 저장하지 못했습니다.", after=seen, timeout=30)
        self.assertGreater(time.monotonic() - clicked, 15.5)
        self.assertEqual(notifications()[seen:],
                         [NOT_RECOGNISED, ("저장 실패", "OS 키체인에 저장하지 못했습니다.")])
        self.assertTrue(self.app.running(), self.app.output())


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, NoSecretServiceTest, [TOKEN], TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
