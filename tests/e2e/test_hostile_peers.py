"""A probe of the program against hostile peers of its sign-in and its chat: the loopback listener
that any local process can reach, a token endpoint that answers whatever it likes, and a chat
server whose every frame reaches the engine, the notifications and the page. The sandbox plays the
hostile servers (POST /chat/misbehave, and the identity provider's token_shape and expires_raw),
the test plays the local process, and the program runs with the probe page in place of the chat
page (chat_probe_helpers.py).

For each case the probe records what the program did: how the chat ended up, the UI process's
resident memory (at the start and at its largest while the case ran) and processor time, how long
the tray's menu took to answer at the worst (read over D-Bus every 50 ms from a process of its
own, as a panel reads it), the files under the session's folders that hold the case's marker (outside input is
never written to disk), and what the program printed. The table goes to the artifacts directory
and the test's output, and every case must hold.

The tests run in order on one program: the sign-in under attack first (it signs the chat in),
then the token endpoint, then the chat server; last, no credential anywhere the run left anything.
"""

import http.client
import json
import os
import re
import socket
import ssl
import threading
import time
import unittest
import urllib.parse

from chat_probe_helpers import (ProbeCase, TrayTiming, chat_control, chat_log, probe_records,
                                states, statuses, token_posts)
from zel_e2e import (ARTIFACTS, OutputTee, ROOT, _control, browser_urls,
                     close_through_window_manager, identity_secrets, is_viewable, notifications,
                     page_reports, sandbox_cert, set_browser_mode, set_identity, wait_for,
                     with_token_scan)

TEE = OutputTee()
KEPT_LOGS = []
ROWS = []

MIB = 1 << 20
# The chat's cap on one message from the server.
FRAME_CAP = 8 * MIB
# What the UI process may grow by in a case before the case counts as unbounded: well under what
# the hostile peers send, well over what the program's own work takes.
GROWTH_LIMIT = 48 * MIB
# The longest the tray's menu may take to answer while a case runs (a panel's menu opening).
TRAY_LIMIT = 0.5


def rss(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1)) * 1024


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def files_holding(marker):
    """The session's files whose bytes hold `marker` (its home, data, cache and state folders)."""
    found, needle = [], marker.encode()
    for top in ("home", "data", "cache", "state", "config"):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    if os.path.isfile(path) and os.path.getsize(path) < 64 * MIB:
                        with open(path, "rb") as f:
                            if needle in f.read():
                                found.append(os.path.relpath(path, ROOT))
                except OSError:
                    pass
    return found


class Watch:
    """While a case runs: the UI process's memory a quarter second apart, on a thread of its own,
    and the tray's answer times, read as a panel reads the menu by a process of its own (so that
    nothing the test does meanwhile delays the reads)."""

    def __init__(self, pid, item):
        self.pid, self.item = pid, item
        self.start_rss, self.max_rss = rss(pid), rss(pid)
        self.start_cpu = cpu_seconds(pid)
        self.worst_tray = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.max_rss = max(self.max_rss, rss(self.pid))
            self._stop.wait(0.25)

    def __enter__(self):
        self._timing = TrayTiming(self.item, 600)
        self._began = time.monotonic()
        self._thread.start()
        return self

    def __exit__(self, *_):
        # A short case still gets the tray read a few times.
        time.sleep(max(0.0, 1.0 - (time.monotonic() - self._began)))
        self._stop.set()
        self._thread.join()
        self.cpu = cpu_seconds(self.pid) - self.start_cpu
        # A read that failed counts as slow.
        self.worst_tray = max([took if took is not None else 3.0
                               for _, took in self._timing.stop()], default=0.0)


class HostilePeersTest(ProbeCase):
    run_name = "hostile-peers"
    kept_logs = KEPT_LOGS

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        set_browser_mode("record")  # the test plays the browser
        set_identity(auto_approve=True)

    @classmethod
    def tearDownClass(cls):
        table = render(ROWS)
        if ARTIFACTS:
            with open(os.path.join(ARTIFACTS, "hostile-peers.txt"), "w", encoding="utf-8") as f:
                f.write(table + "\n")
        print("\n" + table)
        super().tearDownClass()

    # --- recording ------------------------------------------------------------------------------

    def case(self, name, marker=None):
        return Case(self, name, marker)

    def assert_cases_held(self, since):
        """Every case since row `since` held (each is recorded whatever happened)."""
        failed = [f"{r['case']}: {r['holds']}" for r in ROWS[since:] if r["holds"] != "yes"]
        self.assertEqual(failed, [])

    def wait_state(self, want, since, timeout=30):
        """Waits for the status `want` among those the page heard from index `since` on."""
        return wait_for(f"the chat to be {want}",
                        lambda: want in states(self.records())[since:], timeout)

    def online_again(self):
        """Puts the peers back to their manners and waits until the chat is online."""
        set_identity(token_shape="json", expires_raw=None, token_answer="tokens")
        chat_control("", {"deaf": False, "silent": False})
        if self.current_state() in ("loggedOut", None):
            # A case that ended the sign-in: signed in again through the approving browser.
            set_browser_mode("approve")
            self.press("l")
        elif self.current_state() != "online":
            chat_control("/drop", {})
        wait_for("the chat to be online again", lambda: self.current_state() == "online", 40)
        set_browser_mode("record")

    # --- the loopback listener ------------------------------------------------------------------

    def test_1_the_sign_in_holds_against_local_processes(self):
        rows = len(ROWS)
        since = len(states(self.records()))
        urls = len(browser_urls())
        self.press("l")
        self.wait_state("loggingIn", since)
        url = wait_for("the sign-in's address", lambda: browser_urls()[urls:], 10)[-1]
        # The provider approves at once; its redirect (with the code) stays in this process.
        location = provider_redirect(url)
        parts = urllib.parse.urlsplit(location)
        port, query = parts.port, parts.query
        wrong = re.sub(r"(^|&)state=[^&]*", r"\1state=not-the-state", query)
        without = re.sub(r"(^|&)state=[^&]*", "", query)
        posts = len(token_posts())

        with self.case("listener: wrong path, wrong state, no state") as c:
            answers = [local_request(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"),
                       local_request(port, f"GET /callback?{wrong} HTTP/1.1\r\n\r\n"),
                       local_request(port, f"GET /callback?{without} HTTP/1.1\r\n\r\n")]
            c.did = " / ".join(a.split("\r\n", 1)[0] or "closed" for a in answers)
            time.sleep(1)
            c.check(self.current_state() == "loggingIn", "the sign-in ended")
            c.check(len(token_posts()) == posts, "a token request was made")

        with self.case("listener: 200 silent connections and an endless one, then the browser") as c:
            held = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(200)]
            endless = threading.Thread(target=endless_request, args=(port,), daemon=True)
            endless.start()
            time.sleep(0.5)
            began = time.monotonic()
            answer = local_request(port, f"GET /callback?{query} HTTP/1.1\r\n\r\n", limit=30)
            answered = time.monotonic() - began
            online = wait_for("the sign-in to complete",
                              lambda: self.current_state() == "online" and time.monotonic(), 40)
            for s in held:
                s.close()
            c.did = (f"{answer.split(chr(13), 1)[0] or 'no answer'} after {answered:.1f} s, "
                     f"online {online - began:.1f} s after the callback")
            c.check(answer.startswith("HTTP/1.1 200"), "the browser's callback was not answered")
            c.check(online - began < 5, "the sign-in waited for the silent connections")

        with self.case("listener: a second callback after the first") as c:
            answer = local_request(port, f"GET /callback?{query} HTTP/1.1\r\n\r\n")
            time.sleep(1)
            exchanges = len(token_posts()) - posts
            c.did = f"{answer.split(chr(13), 1)[0] or 'refused'}; {exchanges} token request(s)"
            c.check(exchanges == 1, "the code was exchanged more than once")
        self.assert_cases_held(rows)

    # --- the token endpoint ---------------------------------------------------------------------

    def test_2_bad_token_answers_fail_within_their_bounds(self):
        rows = len(ROWS)
        shapes = [("huge", {"token_shape": "huge"}), ("endless", {"token_shape": "endless"}),
                  ("not JSON", {"token_shape": "not_json"}),
                  ("no access token", {"token_shape": "missing_access"}),
                  ("a redirect", {"token_shape": "redirect"}),
                  ("lifetime -5", {"expires_raw": -5}), ("lifetime 1.5", {"expires_raw": 1.5}),
                  ("lifetime 1e30", {"expires_raw": 1e30}),
                  ("lifetime \"300\"", {"expires_raw": "300"})]
        for name, settings in shapes:
            self.online_again()
            since, posts = len(states(self.records())), len(token_posts())
            with self.case(f"token endpoint: {name}") as c:
                set_identity(**settings)
                chat_control("/close", {"code": 4401})
                ended = wait_for("the refresh to fail", lambda: [
                    s for s in statuses(self.records())[since:] if s["state"] == "offline"], 40)
                time.sleep(5)  # the waits between attempts go on meanwhile
                tries = len(token_posts()) - posts
                c.did = f"offline \"{ended[0].get('reason', '')[:40]}\"; {tries} refreshes in ~6 s"
                c.check(tries <= 5, "refreshes without a pause")
            self.assertTrue(self.app.running(), "the program ended")
        with self.case("token endpoint: extra members are ignored") as c:
            self.online_again()
            since = len(states(self.records()))
            set_identity(token_shape="extra_members")
            chat_control("/close", {"code": 4401})
            self.wait_state("online", since + 1)
            c.did = "online again"
        self.online_again()
        self.assert_cases_held(rows)

    # --- the chat server ------------------------------------------------------------------------

    def test_3_a_hostile_chat_server(self):
        rows = len(ROWS)
        self.online_again()
        close_through_window_manager(self.chat)
        wait_for("the chat window to be hidden", lambda: not is_viewable(self.chat), 10)

        for name, request in [
                ("a message in fragments without end (64 MiB)",
                 {"kind": "fragments", "bytes": 64 * MIB}),
                ("one frame of 16 MiB", {"kind": "oversized", "bytes": 16 * MIB})]:
            self.online_again()
            since = len(states(self.records()))
            with self.case(f"chat: {name}") as c:
                _control("POST", "/chat/misbehave", request)
                ended = wait_for("the connection to end", lambda: [
                    s for s in statuses(self.records())[since:] if s["state"] == "offline"], 60)
                c.did = f"offline \"{ended[0]['reason'][:40]}\""

        self.online_again()
        with self.case("chat: every connection closed with 4401 right after \"ready\", 20 s") as c:
            log_index, posts = len(chat_log()), len(token_posts())
            chat_control("", {"close_after_ready": 4401})
            try:
                chat_control("/close", {"code": 4401})
                time.sleep(20)
            finally:
                chat_control("", {"close_after_ready": None})
            began = [r for r in chat_log()[log_index:] if r["method"] == "GET"]
            refreshes = len(token_posts()) - posts
            c.did = f"{len(began)} connections, {refreshes} refreshes in 20 s"
            # The waits double from 1 s: a storm without them makes hundreds in 20 s.
            c.check(len(began) <= 12, "connections without the waits")
            c.check(refreshes <= 6, "refreshes without the waits")

        self.online_again()
        with self.case("chat: a server that stops sending anything, pings included") as c:
            since = len(states(self.records()))
            chat_control("", {"deaf": True, "silent": True})
            ended = wait_for("the connection to end", lambda: [
                s for s in statuses(self.records())[since:] if s["state"] == "offline"], 30)
            c.did = f"offline \"{ended[0].get('reason', '')[:40]}\""

        self.online_again()
        with self.case("chat: malformed, mistyped and unknown frames", "zhostile-frames") as c:
            texts = ["not json", "{\"t\":5}", "[1,2,3]", "{\"t\":\"zhostile-frames\"}",
                     "{\"t\":\"msg\",\"msg\":{\"room\":\"nowhere\",\"from\":7,\"body\":[1]}}",
                     "{\"t\":\"state\",\"rooms\":\"x\",\"peers\":{}}",
                     "[" * 100000 + "]" * 100000, "\"" + "x" * 1000 + "\""] + [
                         # the same sequence number twice, then one from before it
                         "{\"t\":\"msg\",\"msg\":{\"room\":\"c-prod\",\"from\":\"minsu\","
                         f"\"seq\":{seq},\"body\":\"zhostile-frames {seq}\"}}}}"
                         for seq in (900001, 900001, 900000)]
            _control("POST", "/chat/misbehave", {"kind": "frames", "texts": texts * 20})
            time.sleep(3)
            c.did = f"{self.current_state()}"
            c.check(self.current_state() == "online", "the connection ended")

        self.online_again()
        with self.case("chat: names and bodies with markup, controls and overrides",
                       "zhostile-name") as c:
            shown = len(notifications())
            name = "<b>zhostile-name</b>\u202e\u0007\u0085\u2066"
            body = ("<script>alert(1)</script> javascript:alert(1) \u202edoc\u0000 "
                    + "w" * 5000)
            _control("POST", "/chat/misbehave", {"kind": "frames", "texts": [
                '{"t":"state","rooms":[{"id":"c-prod","title":"prod\\u202e","kind":"cluster",'
                '"members":[{"id":"zh","name":' + json_text(name) + '}]}],"peers":[]}',
                '{"t":"msg","msg":{"room":"c-prod","from":"zh","seq":1,"body":'
                + json_text(body) + '}}']})
            title, text = wait_for("the notification", lambda: [
                n for n in notifications()[shown:] if "zhostile-name" in n[0]], 10)[-1]
            c.did = f"notified {len(title)}+{len(text)} characters"
            c.check(not re.search("[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e"
                                  "\u2066-\u2069]", title + text), "controls reached the notice")
            c.check(len(text) <= 140 * 2, "the body was not cut")

        self.online_again()
        with self.case("chat: 200 states of 4,000 new people and 50 new rooms each") as c:
            _control("POST", "/chat/misbehave",
                     {"kind": "states", "count": 200, "rooms": 50, "peers": 4000})
            time.sleep(10)
            c.did = f"{self.current_state()}"

        self.online_again()
        with self.case("chat: 10,000 messages at once, chat window hidden") as c:
            shown = len(notifications())
            chat_control("/push", {"room": "c-prod", "from": "minsu", "body": "flood",
                                   "count": 10000})
            time.sleep(15)
            count = len(notifications()) - shown
            c.did = f"{count} notifications"
            c.check(count <= 30, "one notification per message")

        self.online_again()
        self.assert_cases_held(rows)

    # --- the page and the bridge ----------------------------------------------------------------

    def test_4_only_the_chat_page_has_the_bridge(self):
        rows = len(ROWS)
        with self.case("page: the console's page reaches no bridge") as c:
            reached = [r["chat_bridge"] for r in page_reports("/")]
            c.did = f"{len(reached)} console loads, bridge reached in {sum(reached)}"
            c.check(reached and not any(reached), "a console page reached the bridge")
        self.assert_cases_held(rows)


class Case:
    """One row of the table: what the program did, and whether it held."""

    def __init__(self, test, name, marker):
        self.test, self.name, self.marker = test, name, marker
        self.did, self.problems = "", []

    def check(self, ok, problem):
        if not ok:
            self.problems.append(problem)

    def __enter__(self):
        self.output_from = len(self.test.app.output())
        self.watch = Watch(self.test.app.proc.pid, self.test.item).__enter__()
        return self

    def __exit__(self, kind, error, _):
        self.watch.__exit__()
        if kind is not None:
            self.problems.append(f"{kind.__name__}: {str(error)[:120]}")
        w = self.watch
        growth = w.max_rss - w.start_rss
        if growth > GROWTH_LIMIT:
            self.problems.append(f"the UI process grew by {growth // MIB} MiB")
        if w.worst_tray > TRAY_LIMIT:
            self.problems.append(f"the tray took {w.worst_tray:.2f} s to answer")
        if not self.test.app.running():
            self.problems.append("the program ended")
        printed = self.test.app.output()[self.output_from:]
        complaints = [line for line in printed.splitlines()
                      if re.search(r"CRITICAL|ERROR|assert|Segmentation|Aborted", line)]
        if complaints:
            self.problems.append(f"it printed {complaints[0][:80]!r}")
        files = files_holding(self.marker) if self.marker else []
        if files:
            self.problems.append(f"written to disk: {files[0]}")
        ROWS.append({
            "case": self.name, "did": self.did,
            "memory": f"{w.start_rss // MIB}→{w.max_rss // MIB} MiB", "cpu": f"{w.cpu:.1f} s",
            "tray": f"{w.worst_tray * 1000:.0f} ms",
            "files": str(len(files)) if self.marker else "-",
            "printed": str(len(complaints)),
            "holds": "yes" if not self.problems else "NO: " + "; ".join(self.problems)})
        return True


def render(rows):
    columns = ["case", "did", "memory", "cpu", "tray", "files", "printed", "holds"]
    titles = {"case": "case", "did": "what the program did", "memory": "UI memory",
              "cpu": "CPU", "tray": "tray worst", "files": "files", "printed": "complaints",
              "holds": "holds"}
    lines = ["| " + " | ".join(titles[c] for c in columns) + " |",
             "|" + "---|" * len(columns)]
    for row in rows:
        lines.append("| " + " | ".join(row[c].replace("|", "/") for c in columns) + " |")
    return "\n".join(lines)


def json_text(text):
    return json.dumps(text)


def provider_redirect(url):
    """The identity provider's answer to the authorization request: its redirect's location."""
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=sandbox_cert())
    conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
    try:
        conn.request("GET", parts.path + "?" + parts.query)
        answer = conn.getresponse()
        location = answer.getheader("Location")
        answer.read()
    finally:
        conn.close()
    if not location or not location.startswith("http://127.0.0.1:"):
        raise AssertionError("the provider did not redirect to the loopback listener")
    return location


def local_request(port, request, limit=10):
    """What the listener answers one request on a connection of its own; empty when refused."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
            s.sendall(request.encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return data.decode("latin-1")
    except OSError:
        return ""


def endless_request(port):
    """A request line that never ends, until the listener closes the connection."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"GET /callback?")
            for _ in range(100000):
                s.sendall(b"a" * 1024)
    except OSError:
        pass


def load_tests(loader, tests, pattern):
    return with_token_scan(loader, HostilePeersTest, identity_secrets, TEE, KEPT_LOGS)


if __name__ == "__main__":
    unittest.main()
