"""Helpers for the end-to-end tests: the program, the sandbox, the X server and the recording browser.

Runs inside tests/e2e/session.sh, which provides DISPLAY, the session bus, the sandbox and these
variables: ZEL_E2E_BUILD (the build directory), ZEL_E2E_ROOT (the session's temporary directory),
ZEL_E2E_BROWSER_LOG (the URLs the default browser was asked to open) and ZEL_E2E_ARTIFACTS (where
screenshots go).
"""

import json
import os
import re
import subprocess
import time
import urllib.request

CONTROL = "http://127.0.0.1:18440"
CONSOLE = "https://127.0.0.1:18443"
ISSUER = "https://127.0.0.2:18444"
OTHER = "http://127.0.0.5:18446"

MAIN_TITLE = "ZelConsole"
AUTH_TITLE = "ZelCloud 로그인"
FILES_TITLE = "ZelConsole 파일 브라우저"
DS_TITLE = "ZelConsole 데이터 소스"
TERMINAL_TITLE = "ZelConsole 터미널"

BUILD = os.environ.get("ZEL_E2E_BUILD", "")
ROOT = os.environ.get("ZEL_E2E_ROOT", "")
ARTIFACTS = os.environ.get("ZEL_E2E_ARTIFACTS", "")
BROWSER_LOG = os.environ.get("ZEL_E2E_BROWSER_LOG", "")


def wait_for(what, fn, timeout=10.0, interval=0.1):
    """Polls fn until it returns a true value, which is returned; fails with `what` on time-out."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


# --- the sandbox -----------------------------------------------------------------------------


def _control(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(CONTROL + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=5) as resp:
        return json.loads(resp.read())


def sandbox_log():
    """Every request the sandbox's services received since the last reset."""
    return _control("GET", "/log")


def requests(service="console", path=None, method="GET"):
    return [r for r in sandbox_log()
            if r["service"] == service and r["method"] == method
            and (path is None or r["path"] == path)]


def reports():
    return _control("GET", "/reports")


def page_reports(path, event="load", service="console"):
    return [r for r in reports()
            if r.get("service") == service and r.get("path") == path and r.get("event") == event]


def reset_sandbox():
    _control("POST", "/reset")


def set_mode(**modes):
    _control("POST", "/mode", modes)


# --- the default browser ---------------------------------------------------------------------


def browser_urls():
    with open(BROWSER_LOG, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


# --- the program -----------------------------------------------------------------------------


class Program:
    """One run of the build's zel-desktop in the session."""

    def __init__(self, name="zel-desktop"):
        self.name = name
        self.proc = None
        self.started_at = None

    def start(self):
        out = open(os.path.join(ROOT, f"{self.name}.out"), "ab")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(BUILD, "zel-desktop")], stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def output(self):
        try:
            with open(os.path.join(ROOT, f"{self.name}.out"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""


# --- the X server ----------------------------------------------------------------------------


def _run(*args, timeout=5):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout).stdout


def _xprop_value(text):
    m = re.search(r'= "(.*)"\s*$', text, re.S)
    if not m:
        return None
    # xprop writes a string's quotes and backslashes escaped.
    return re.sub(r'\\(.)', r'\1', m.group(1))


def client_windows():
    """The windows the window manager manages (mapped or minimized): [(id, title)]."""
    ids = re.findall(r"0x[0-9a-f]+", _run("xprop", "-root", "-notype", "_NET_CLIENT_LIST"))
    out = []
    for wid in ids:
        title = _xprop_value(_run("xprop", "-id", wid, "-notype", "_NET_WM_NAME"))
        out.append((int(wid, 16), title))
    return out


def windows(title):
    return [wid for wid, t in client_windows() if t == title]


def wait_window(title, timeout=15.0):
    """Waits until exactly one window has this title and returns its id."""
    ids = wait_for(f'a window titled "{title}"', lambda: windows(title), timeout)
    assert len(ids) == 1, f'{len(ids)} windows titled "{title}"'
    return ids[0]


def wait_no_window(title, timeout=10.0):
    wait_for(f'no window titled "{title}"', lambda: not windows(title), timeout)


def active_window():
    m = re.search(r"0x[0-9a-f]+", _run("xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"))
    return int(m.group(0), 16) if m else None


def net_wm_state(wid):
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+",
                          _run("xprop", "-id", str(wid), "-notype", "_NET_WM_STATE")))


def is_viewable(wid):
    return "Map State: IsViewable" in _run("xwininfo", "-id", str(wid))


def geometry(wid):
    """(x, y, width, height) of a window's client area on the screen."""
    info = _run("xwininfo", "-id", str(wid))
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
            get("Height"))


def activate(wid):
    _run("xdotool", "windowactivate", "--sync", str(wid), timeout=10)
    wait_for("the window to be active", lambda: active_window() == wid, 5)


def minimize(wid):
    _run("xdotool", "windowminimize", "--sync", str(wid), timeout=10)


def pointer_is_over(wid):
    """Whether the pointer is over `wid`: xdotool names the top-level window under the pointer,
    which is the window manager's frame around `wid`, or `wid` itself."""
    m = re.search(r"window:(\d+)", _run("xdotool", "getmouselocation"))
    under = int(m.group(1)) if m else 0
    w = wid
    for _ in range(4):
        if w == under:
            return True
        tree = _run("xwininfo", "-tree", "-id", str(w))
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)(?! \(the root window\))", tree)
        if not parent:
            return False
        w = int(parent.group(1), 16)
    return False


def click(wid, x, y):
    """A real pointer click at (x, y) in the window's client area, after bringing it to the front."""
    activate(wid)
    # No --sync: it waits for the pointer to move, forever when it is already there. A window the
    # window manager is still placing can leave the pointer elsewhere: move until it is over it.
    for _ in range(20):
        _run("xdotool", "mousemove", "--window", str(wid), str(x), str(y))
        time.sleep(0.1)
        if pointer_is_over(wid):
            break
    else:
        raise AssertionError(f"the pointer does not reach window {wid:#x} at ({x}, {y})")
    time.sleep(0.05)
    _run("xdotool", "click", "1")


def link_center(path, link_id, service="console"):
    """The centre of an element on the last top-level page load the page at `path` reported."""
    loads = [r for r in page_reports(path, "load", service) if r.get("top")]
    assert loads, f"no load reported for {service} {path}"
    rect = loads[-1]["links"][link_id]
    return rect["x"] + rect["w"] // 2, rect["y"] + rect["h"] // 2


def click_link(wid, path, link_id, service="console"):
    x, y = link_center(path, link_id, service)
    click(wid, x, y)


def screenshot(wid, name):
    """Saves a picture of one window with its title bar under the artifacts directory."""
    activate(wid)
    time.sleep(0.5)  # let the raised window repaint
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-frame", "-window", str(wid), path], check=True,
                   capture_output=True, timeout=20)
    return path
