"""The session's default web browser (session.sh registers it for http and https).

It records every URL it is asked to open, one per line, in the URL log. When the session's mode file
says so, it also completes a sign-in as a user would: it follows an authorization request to the
identity provider, approves (or denies) on its sign-in page, follows the redirect to the program's
loopback listener and keeps what the listener answered in the visits file, one JSON object per
line. The redirect's URL carries the authorization code, so it is never written anywhere: a
visit keeps the answer only.

Modes (the mode file's text; "record" when it is missing):
  record        record the URL, nothing more
  approve       sign in
  deny          refuse on the sign-in page
  wrong-state   sign in, after sending the redirect once with another state on a connection of
                its own (as another local process could), keeping that answer too
  silent-first  sign in, after opening a connection to the listener that sends nothing
"""

import argparse
import http.client
import json
import re
import socket
import ssl
import threading
import time
import urllib.parse

AUTH_PATH = "/protocol/openid-connect/auth"


def fetch(context, url):
    """One GET without following redirects: (status, Location, body)."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
    try:
        target = parts.path + ("?" + parts.query if parts.query else "")
        conn.request("GET", target)
        resp = conn.getresponse()
        return resp.status, resp.getheader("Location"), resp.read().decode("utf-8", "replace")
    finally:
        conn.close()


def read_until_closed(sock, limit=30.0):
    """Every byte until the peer closes, and how long that took."""
    start = time.monotonic()
    sock.settimeout(limit)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data, time.monotonic() - start


def silent_connection(port, visit):
    """Connects to the listener, sends nothing, and notes when and how the listener closed it."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        data, seconds = read_until_closed(sock)
    visit["silent_closed_after"] = seconds
    visit["silent_bytes"] = len(data)


def callback(port, query):
    """One request for the listener's callback on a connection of its own: what it answered, and
    how long the answer took."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(f"GET /callback?{query} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                     "Accept: text/html\r\n\r\n".encode())
        answer, seconds = read_until_closed(sock)
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
    return {"status": lines[0], "content_length": headers.get("Content-Length"),
            "body_bytes": len(body), "body": body.decode("utf-8", "replace"),
            "answer_seconds": seconds}


def send_redirect(location, mode, visit):
    parts = urllib.parse.urlsplit(location)
    if parts.scheme != "http" or parts.hostname != "127.0.0.1" or parts.path != "/callback":
        visit["error"] = "the provider redirected elsewhere than the loopback listener"
        return
    query = parts.query
    if mode == "wrong-state":
        # Only the state differs: the code is the real one, and must not be exchanged for it.
        visit["wrong_state"] = callback(
            parts.port, re.sub(r"(^|&)state=[^&]*", r"\1state=not-the-state", query))
    silent = None
    if mode == "silent-first":
        silent = threading.Thread(target=silent_connection, args=(parts.port, visit))
        silent.start()
        time.sleep(0.2)  # the listener takes the silent connection first
    visit.update(callback(parts.port, query))
    if silent:
        silent.join()


def sign_in(url, mode, cert):
    visit = {"mode": mode}
    context = ssl.create_default_context(cafile=cert)
    try:
        status, location, page = fetch(context, url)
        if status == 200:
            link = "approve" if mode != "deny" else "deny"
            m = re.search(r'id="' + link + r'" href="([^"]+)"', page)
            if not m:
                visit["error"] = f"no {link} link on the sign-in page"
                return visit
            status, location, _ = fetch(context, urllib.parse.urljoin(url, m.group(1)))
        visit["provider_status"] = status
        if status in (302, 303) and location:
            send_redirect(location, mode, visit)
    except Exception as e:  # noqa: BLE001 — the kind only: a message could hold the URL
        visit["error"] = type(e).__name__
    return visit


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode-file", required=True)
    parser.add_argument("--visits", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("urls", nargs="*")
    args = parser.parse_args()
    try:
        with open(args.mode_file, encoding="utf-8") as f:
            mode = f.read().strip() or "record"
    except OSError:
        mode = "record"
    for url in args.urls:
        with open(args.log, "a", encoding="utf-8") as f:
            f.write(url + "\n")
        parts = urllib.parse.urlsplit(url)
        if (mode != "record" and parts.path.endswith(AUTH_PATH)
                and "response_type=" in parts.query):
            visit = sign_in(url, mode, args.cert)
            with open(args.visits, "a", encoding="utf-8") as f:
                f.write(json.dumps(visit, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
