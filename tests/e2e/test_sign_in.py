"""The sign-in module through the desktop's default browser, against the sandbox's identity provider.

zel-sign-in-probe (tests/oidc/sign_in_probe.cpp) drives the module as the chat engine will; the
session's browser (browser.py) follows the authorization URL, approves on the provider's sign-in
page and follows the redirect to the probe's loopback listener, keeping what the listener answered.
At the end, no code, token or verifier the provider issued or received is anywhere in the run's
output or files.
"""

import os
import subprocess
import unittest
import urllib.parse

from zel_e2e import (BUILD, OutputTee, browser_urls, browser_visits, identity_secrets, requests,
                     reset_sandbox, set_browser_mode, set_identity, with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []
PROTOCOL = "/realms/zelcloud/protocol/openid-connect"
SUCCESS_BYTES = 368
FAILURE_BYTES = 312


def probe(*args, timeout=90):
    """Runs the probe to its end; its lines (it prints no credential)."""
    done = subprocess.run([os.path.join(BUILD, "zel-sign-in-probe"), *args], capture_output=True,
                          text=True, timeout=timeout)
    print(done.stdout + done.stderr, end="")
    return done.stdout.splitlines()


def query(url):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))


class SignInTest(unittest.TestCase):
    def setUp(self):
        reset_sandbox()
        self.urls_before = len(browser_urls())
        self.visits_before = len(browser_visits())

    def new_visits(self):
        return browser_visits()[self.visits_before:]

    def new_urls(self):
        return browser_urls()[self.urls_before:]

    def oidc_requests(self, path, method="POST"):
        return [r.get("oidc", {}) for r in requests("issuer", PROTOCOL + path, method)]

    def test_whole_session_through_the_browser(self):
        set_browser_mode("approve")
        lines = probe("session", "--deadline", "60")
        self.assertRegex(lines[0], r"^login: ok, expires in (29\d|300) s$")
        self.assertEqual(lines[1:], [
            "save_refresh: ok",
            "load_refresh: the same",
            lines[3],
            "refresh token: rotated",
            "the replaced refresh token: invalid: HTTP 400",
            "end_session: done",
            "refresh after end_session: invalid: HTTP 400",
            "after clear_refresh: none",
        ])
        self.assertRegex(lines[3], r"^refresh: ok, expires in (29\d|300) s$")

        # The browser got the authorization URL once and showed the success page.
        [url] = self.new_urls()
        params = query(url)
        self.assertEqual(list(params), ["client_id", "response_type", "redirect_uri", "scope",
                                        "code_challenge", "code_challenge_method", "state"])
        self.assertEqual(params["client_id"], "zelcloud-desktop")
        self.assertRegex(params["redirect_uri"], r"^http://127\.0\.0\.1:\d+/callback$")
        [visit] = self.new_visits()
        self.assertNotIn("error", visit)
        self.assertEqual(visit["status"], "HTTP/1.1 200 OK")
        self.assertEqual(visit["content_length"], str(SUCCESS_BYTES))
        self.assertEqual(visit["body_bytes"], SUCCESS_BYTES)
        self.assertIn("Signed in to ZelCloud Desktop", visit["body"])

        # What the provider saw: the verifier matching the challenge, and only the form pairs.
        tokens = self.oidc_requests("/token")
        self.assertEqual(tokens[0]["form_names"],
                         ["grant_type", "code", "redirect_uri", "client_id", "code_verifier"])
        self.assertEqual(tokens[0]["pkce"], "match")
        self.assertTrue(tokens[0]["redirect_uri_matches"])
        for refresh in tokens[1:]:
            self.assertEqual(refresh["form_names"], ["grant_type", "refresh_token", "client_id"])
        self.assertEqual([t["status"] for t in tokens], [200, 200, 400, 400])
        [logout] = self.oidc_requests("/logout")
        self.assertEqual(logout, {"form_names": ["refresh_token", "client_id"], "revoked": True})

    def test_a_denial_shows_the_failure_page(self):
        set_browser_mode("deny")
        self.assertEqual(probe("login", "--deadline", "60"), ["login 1: invalid: access_denied"])
        [visit] = self.new_visits()
        self.assert_failure_page(visit)
        self.assertEqual(self.oidc_requests("/token"), [], "a refused redirect was exchanged")

    def test_a_wrong_state_is_refused_and_the_sign_in_goes_on(self):
        # Another local process can reach the listener: its callback gets the failure page, and the
        # browser's own redirect then signs in, its code exchanged once.
        set_browser_mode("wrong-state")
        self.assertRegex(probe("login", "--deadline", "60")[0], r"^login 1: ok")
        [visit] = self.new_visits()
        self.assertNotIn("error", visit)
        self.assert_failure_page(visit["wrong_state"])
        self.assertEqual(visit["status"], "HTTP/1.1 200 OK")
        self.assertEqual(visit["body_bytes"], SUCCESS_BYTES)
        [token] = self.oidc_requests("/token")
        self.assertEqual((token["status"], token["pkce"]), (200, "match"))

    def assert_failure_page(self, answer):
        self.assertEqual(answer["status"], "HTTP/1.1 400 Bad Request")
        self.assertEqual(answer["content_length"], str(FAILURE_BYTES))
        self.assertEqual(answer["body_bytes"], FAILURE_BYTES)
        self.assertIn("Sign-in failed", answer["body"])

    def test_a_silent_connection_does_not_hold_back_the_sign_in(self):
        set_browser_mode("silent-first")
        self.assertRegex(probe("login", "--deadline", "60")[0], r"^login 1: ok")
        [visit] = self.new_visits()
        self.assertEqual(visit["body_bytes"], SUCCESS_BYTES)
        # Answered beside the silent connection, well before its read limit (5 s); the silent one
        # is closed unanswered when the sign-in ends, before that limit too.
        print(f"the redirect was answered after {visit['answer_seconds']:.2f} s, the silent "
              f"connection closed after {visit['silent_closed_after']:.2f} s")
        self.assertLess(visit["answer_seconds"], 4.5)
        self.assertEqual(visit["silent_bytes"], 0)
        self.assertLess(visit["silent_closed_after"], 4.5)

    def test_two_attempts_differ_and_the_provider_approves_at_once(self):
        set_browser_mode("approve")
        set_identity(auto_approve=True)
        lines = probe("login", "2", "--deadline", "60")
        self.assertEqual(len(lines), 2)
        for line in lines:
            self.assertRegex(line, r"^login \d: ok")
        first, second = (query(u) for u in self.new_urls())
        for name in ("redirect_uri", "state", "code_challenge"):
            self.assertNotEqual(first[name], second[name], name)
        # No sign-in page was shown: the authorization requests redirected at once.
        self.assertEqual([v["provider_status"] for v in self.new_visits()], [302, 302])

    def test_token_endpoint_answers(self):
        set_browser_mode("approve")
        set_identity(auto_approve=True)
        for answer, want in [("429", "network: HTTP 429"), ("503", "network: HTTP 503"),
                             ("401", "invalid: HTTP 401")]:
            with self.subTest(answer=answer):
                set_identity(token_answer=answer)
                self.assertEqual(probe("login", "--deadline", "60"), ["login 1: " + want])
        set_identity(token_answer="tokens", omit_refresh=True)
        self.assertEqual(probe("login", "--deadline", "60"),
                         ["login 1: invalid: refresh token 없음"])
        # A provider slower than the browser: the exchange waits for it.
        set_identity(token_answer="slow", slow_ms=1500, omit_refresh=False)
        self.assertRegex(probe("login", "--deadline", "60")[0], r"^login 1: ok")
        # Each attempt showed the success page before its exchange.
        self.assertEqual([v["body_bytes"] for v in self.new_visits()], [SUCCESS_BYTES] * 5)


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, SignInTest, identity_secrets, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
