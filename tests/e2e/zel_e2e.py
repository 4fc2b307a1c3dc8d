"""Helpers for the end-to-end tests: the program, the sandbox, the X server and the recording browser.

Runs inside tests/e2e/session.sh, which provides DISPLAY, the session bus, the sandbox and these
variables: ZEL_E2E_BUILD (the build directory), ZEL_E2E_ROOT (the session's temporary directory),
ZEL_E2E_BROWSER_LOG (the URLs the default browser was asked to open), ZEL_E2E_BROWSER_MODE and
ZEL_E2E_BROWSER_VISITS (what the browser does with a sign-in, and what it got: browser.py) and
ZEL_E2E_ARTIFACTS (where screenshots go); tests/ on the module path for the shared harness (waiting, the session bus, the
tray as a panel reads it). The sandbox's addresses come from the build's sandbox_addresses.py,
which CMake writes from tools/sandbox/addresses.cmake.
"""

import importlib.util
import json
import os
import re
import subprocess
import time
import unittest
import urllib.request

from gi.repository import Gio, GLib

from harness import bus
from harness.waiting import wait_for  # noqa: F401  (the tests take it from here too)

BUILD = os.environ.get("ZEL_E2E_BUILD", "")
ROOT = os.environ.get("ZEL_E2E_ROOT", "")
ARTIFACTS = os.environ.get("ZEL_E2E_ARTIFACTS", "")
BROWSER_LOG = os.environ.get("ZEL_E2E_BROWSER_LOG", "")
BROWSER_MODE = os.environ.get("ZEL_E2E_BROWSER_MODE", "")
BROWSER_VISITS = os.environ.get("ZEL_E2E_BROWSER_VISITS", "")


def _sandbox_addresses():
    path = os.path.join(BUILD, "sandbox_addresses.py")
    if not os.path.isfile(path):
        raise RuntimeError(f"no {path}: ZEL_E2E_BUILD must name a configured build")
    spec = importlib.util.spec_from_file_location("sandbox_addresses", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


ADDRESSES = _sandbox_addresses()
CONTROL = ADDRESSES.CONTROL_URL
CONSOLE = ADDRESSES.CONSOLE_ORIGIN
ISSUER = ADDRESSES.ISSUER_ORIGIN
OTHER = ADDRESSES.OTHER_ORIGIN

MAIN_TITLE = "ZelConsole"
AUTH_TITLE = "ZelCloud 로그인"
FILES_TITLE = "ZelConsole 파일 브라우저"
DS_TITLE = "ZelConsole 데이터 소스"
TERMINAL_TITLE = "ZelConsole 터미널"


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


def set_identity(**settings):
    """How the identity provider answers: auto_approve, expires_in, token_answer, slow_ms,
    omit_refresh (tools/sandbox/README.md)."""
    _control("POST", "/identity", settings)


def identity_secrets():
    """Every code, token and verifier the identity provider issued or received (test values; keep
    them in memory, never print them)."""
    return _control("GET", "/identity/secrets")


# --- the default browser ---------------------------------------------------------------------


def browser_urls():
    with open(BROWSER_LOG, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def set_browser_mode(mode):
    """What the browser does with an authorization URL from now on: record, approve, deny,
    wrong-state or silent-first (browser.py)."""
    with open(BROWSER_MODE, "w", encoding="utf-8") as f:
        f.write(mode)


def browser_visits():
    """What the browser got from the program's loopback listener, one record per sign-in it
    completed, oldest first."""
    with open(BROWSER_VISITS, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


# --- the program -----------------------------------------------------------------------------


class Program:
    """One run of the build's zel-desktop (or another program of the build, `executable`, with
    `args`) in the session."""

    def __init__(self, name="zel-desktop", executable="zel-desktop", args=()):
        self.name = name
        self.executable = executable
        self.args = list(args)
        self.proc = None
        self.started_at = None

    def start(self, env=None):
        """env: variables to set for this run over the session's; a value of None unsets one."""
        out = open(os.path.join(ROOT, f"{self.name}.out"), "ab")
        run_env = dict(os.environ)
        for key, value in (env or {}).items():
            if value is None:
                run_env.pop(key, None)
            else:
                run_env[key] = value
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(BUILD, self.executable), *self.args],
                                     stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     env=run_env)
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


def process_tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo += children.get(p, [])
    return tree


def toolkit_complaints(output):
    """The criticals and warnings that GLib's logging printed (GTK, GDK, GLib, any library that
    logs through it), one line each."""
    return [line for line in output.splitlines() if re.search(r"-(CRITICAL|WARNING) \*\*", line)]


def close_through_window_manager(wid):
    """What the title bar's close button does: the window manager sends WM_DELETE_WINDOW."""
    subprocess.run(["wmctrl", "-i", "-c", hex(wid)], check=True, timeout=5)


def start_on_console(env=None, program=None):
    """Resets the sandbox, starts the program (or `program`, a Program not yet started) and waits
    until its main window shows the console's home page. Returns (program, main window id)."""
    reset_sandbox()
    app = (program or Program()).start(env=env)
    try:
        main = wait_window(MAIN_TITLE, timeout=20)
        wait_for("the console home page to load", lambda: page_reports("/"), 20)
    except Exception:
        app.stop()
        raise
    return app, main


def stop_and_show_output(app):
    """Stops the program and prints what it wrote, if anything, for the test log."""
    out = app.output()
    app.stop()
    if out:
        print(f"\n--- {app.name} output ---\n" + out)


# --- the session's own network (ZEL_E2E_OWN_NETWORK=1) --------------------------------------

_ROUTE = ["default", "via", "10.254.0.2", "dev", "lo"]


def _own_network():
    # session.sh names the namespace it left: this must be another one.
    host = os.environ.get("ZEL_E2E_OWN_NETWORK", "")
    own = host.startswith("host ") and host[5:] != os.readlink("/proc/self/ns/net")
    assert own, \
        "the network is changed only in a session with a network namespace of its own"


def network_up():
    """Gives the session's namespace a default route, so that the network becomes available."""
    _own_network()
    subprocess.run(["ip", "addr", "replace", "10.254.0.1/24", "dev", "lo"], check=True, timeout=5)
    subprocess.run(["ip", "route", "replace", *_ROUTE], check=True, timeout=5)


def network_down():
    """Takes the default route away again: the network is unavailable."""
    _own_network()
    subprocess.run(["ip", "route", "del", *_ROUTE], timeout=5, capture_output=True)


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


def _wait_one(title, find, timeout):
    """Waits until `find(title)` lists exactly one window; returns it."""
    found = wait_for(f'a window titled "{title}"', lambda: find(title), timeout)
    assert len(found) == 1, f'{len(found)} windows titled "{title}"'
    return found[0]


def _wait_none(title, find, timeout):
    wait_for(f'no window titled "{title}"', lambda: not find(title), timeout)


def wait_window(title, timeout=15.0):
    """Waits until exactly one window has this title and returns its id."""
    return _wait_one(title, windows, timeout)


def wait_no_window(title, timeout=10.0):
    _wait_none(title, windows, timeout)


def icon_sizes(wid):
    """The (width, height) of each picture in a window's _NET_WM_ICON, as the task bar reads it."""
    text = _run("xprop", "-len", "1000000", "-id", str(wid), "_NET_WM_ICON", timeout=10)
    return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", text)]


def wm_class(wid):
    """A window's WM_CLASS as (instance, class)."""
    text = _run("xprop", "-id", str(wid), "WM_CLASS")
    return tuple(re.findall(r'"([^"]*)"', text))


def active_window():
    m = re.search(r"0x[0-9a-f]+", _run("xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"))
    return int(m.group(0), 16) if m else None


def net_wm_state(wid):
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+",
                          _run("xprop", "-id", str(wid), "-notype", "_NET_WM_STATE")))


def is_viewable(wid):
    return "Map State: IsViewable" in _run("xwininfo", "-id", str(wid))


def shown(wid):
    """Whether the window is on the screen, not minimized, and has the focus."""
    return (is_viewable(wid) and "_NET_WM_STATE_HIDDEN" not in net_wm_state(wid)
            and active_window() == wid)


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


def pointer_is_at(wid, x, y):
    """Whether the pointer is at (x, y) of the window's client area: false while the window is still
    being moved, so a click never lands beside its target."""
    info = _run("xwininfo", "-id", str(wid))
    left = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    top = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    m = re.search(r"x:(-?\d+) y:(-?\d+)", _run("xdotool", "getmouselocation"))
    return m is not None and abs(int(m.group(1)) - (left + x)) <= 1 and abs(int(m.group(2)) - (top + y)) <= 1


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
    def pointer_there():
        _run("xdotool", "mousemove", "--window", str(wid), str(x), str(y))
        time.sleep(0.1)
        return pointer_is_over(wid) and pointer_is_at(wid, x, y)

    wait_for(f"the pointer to reach window {wid:#x} at ({x}, {y})", pointer_there, 3.0, 0)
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


# --- the Wayland compositor (sessions with ZEL_E2E_WAYLAND: headless sway) --------------------


def sway_views():
    """Every window sway manages, tiled or floating, in the order of its tree: swaymsg's records
    (name, focused, rect, shell "xdg_shell" or "xwayland", window: the X window id of an Xwayland
    one)."""
    tree = json.loads(_run("swaymsg", "-r", "-t", "get_tree"))
    views = []

    def walk(node):
        children = node.get("nodes", []) + node.get("floating_nodes", [])
        if node.get("type") in ("con", "floating_con") and not children and node.get("shell"):
            views.append(node)
        for child in children:
            walk(child)

    walk(tree)
    return views


def sway_windows(title):
    return [v for v in sway_views() if v.get("name") == title]


def wait_sway_window(title, timeout=15.0):
    """Waits until exactly one window has this title; returns sway's record of it."""
    return _wait_one(title, sway_windows, timeout)


def wait_no_sway_window(title, timeout=10.0):
    _wait_none(title, sway_windows, timeout)


def sway_focused():
    """The title of the window with the keyboard focus, or None."""
    return next((v.get("name") for v in sway_views() if v.get("focused")), None)


def wait_sway_focus(title, timeout=10.0):
    try:
        wait_for(f'"{title}" to have the focus', lambda: sway_focused() == title, timeout)
    except AssertionError:
        raise AssertionError(f'"{sway_focused()}" has the focus, not "{title}"') from None


def sway_focus(title):
    """Gives the focus to the one window with this title, as a click on it would."""
    con = wait_sway_window(title)["id"]
    _run("swaymsg", f"[con_id={con}]", "focus")
    wait_sway_focus(title, 5)


def close_sway_window(view):
    """What a window's close button does: sway asks the window (sway's record of it) to close."""
    _run("swaymsg", f"[con_id={view['id']}]", "kill")


def x_property(window_id, name):
    """xprop's text for one property of an X window (Xwayland's, in a session with it)."""
    return _run("xprop", "-id", str(window_id), name)


def wtype(*args):
    """Keys through the compositor's virtual keyboard (wtype's arguments: text, -k key, -M/-m
    modifier)."""
    subprocess.run(["wtype", *args], check=True, capture_output=True, timeout=10)


def grim(name, view=None):
    """Saves a picture of the output, or of one window (sway's record of it), under the artifacts
    directory."""
    path = os.path.join(ARTIFACTS, name)
    args = ["grim"]
    if view is not None:
        r = view["rect"]
        args += ["-g", f"{r['x']},{r['y']} {r['width']}x{r['height']}"]
    subprocess.run(args + [path], check=True, capture_output=True, timeout=20)
    return path


_wl_clipboard_owners = []


def wl_copy(data):
    """Puts text on the Wayland clipboard; wl-copy stays in the foreground as its owner until
    wl_clear() or another owner. The text goes on standard input, never on a command line."""
    wl_clear()
    proc = subprocess.Popen(["wl-copy", "--foreground"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.stdin.write(data.encode())
    proc.stdin.close()
    _wl_clipboard_owners.append(proc)
    wait_for("wl-copy to own the clipboard",
             lambda: "text/plain" in _run("wl-paste", "--list-types"), 5)


def wl_clear():
    """Ends the clipboard's owner and empties the clipboard."""
    _end_owners(_wl_clipboard_owners)
    subprocess.run(["wl-copy", "--clear"], capture_output=True, timeout=5)


# --- the cluster monitor: usage summary, clipboard, keychain, notifications -------------------


def set_monitor(**settings):
    """The sandbox's usage summary: tokens (accepted), counts, clusters, answer (README)."""
    _control("POST", "/monitor", settings)


_clipboard_owners = []


def _clipboard_targets():
    return subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"],
                          capture_output=True, timeout=5).stdout.decode(errors="replace")


def _clipboard_content(target):
    """The clipboard's bytes as `target`, kept in this process only."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", target],
                          capture_output=True, timeout=5).stdout


def set_clipboard(data, mime="text/plain"):
    """Puts bytes (or text) on the clipboard. xclip stays in the foreground (-quiet) as the owner
    until another owner takes the clipboard or clear_clipboard() ends it; its output is dropped
    and never echoes the content."""
    if isinstance(data, str):
        data = data.encode()
    args = ["xclip", "-quiet", "-selection", "clipboard", "-i"]
    if mime != "text/plain":
        args += ["-t", mime]
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    proc.stdin.write(data)
    proc.stdin.close()
    _clipboard_owners.append(proc)
    want = "UTF8_STRING" if mime == "text/plain" else mime
    # The new owner's content, not only its type: the one before may still own the clipboard
    # with the same type for a moment.
    wait_for(f"xclip to own the clipboard with {want}",
             lambda: want in _clipboard_targets() and _clipboard_content(want) == data, 5)


def _end_owners(owners):
    """Ends the clipboard owners' processes of this list."""
    while owners:
        proc = owners.pop()
        if proc.poll() is None:
            proc.terminate()
        proc.wait(timeout=5)


def clear_clipboard():
    _end_owners(_clipboard_owners)


MONITOR_TOKEN_ATTRS = ["service", "io.tolvarine.console", "username", "monitor-token",
                       "target", "default"]


def store_monitor_token(token):
    """Stores the token in gnome-keyring with secret-tool; the secret goes on standard input."""
    subprocess.run(["secret-tool", "store", "--label=monitor-token (io.tolvarine.console)"]
                   + MONITOR_TOKEN_ATTRS, input=token.encode(), capture_output=True,
                   check=True, timeout=10)


def stored_monitor_token():
    """The keychain's monitor token, read in this process (never printed), or None."""
    import warnings
    import gi
    gi.require_version("Secret", "1")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ImportWarning)  # gi's importer, under unittest's filters
        from gi.repository import Secret
    attrs = dict(zip(MONITOR_TOKEN_ATTRS[::2], MONITOR_TOKEN_ATTRS[1::2]))
    schema = Secret.Schema.new("org.freedesktop.Secret.Generic", Secret.SchemaFlags.DONT_MATCH_NAME,
                               {k: Secret.SchemaAttributeType.STRING for k in attrs})
    return Secret.password_lookup_sync(schema, attrs, None)


def notifications():
    """(title, body) of every Notify call the session's notification daemon received, in order."""
    calls = bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     "org.freedesktop.DBus.Mock", "GetCalls", None, "(a(tsav))")[0]
    return [(args[3], args[4]) for _, method, args in calls if method == "Notify"]


def notify_calls():
    """Every Notify call the session's notification daemon received, in order, as
    {"title", "body", "replaces_id", "actions", "id"}: "id" is the id the daemon answered with
    (dbusmock's gives each new notification the next number from 1, and a replacing one the id it
    replaces)."""
    calls = bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     "org.freedesktop.DBus.Mock", "GetCalls", None, "(a(tsav))",
                     timeout_ms=30000)[0]
    out, new = [], 0
    for _, method, args in calls:
        if method != "Notify":
            continue
        if not args[1]:
            new += 1
        out.append({"title": args[3], "body": args[4], "replaces_id": args[1],
                    "actions": list(args[5]), "id": args[1] or new})
    return out


NOTIFICATIONS = ("org.freedesktop.Notifications", "/org/freedesktop/Notifications")


def offer_notification_actions():
    """The session's notification daemon lists "actions" among its capabilities from now on, as
    desktop notification servers do."""
    code = "ret = ['body', 'body-markup', 'icon-static', 'actions']"
    bus.call(*NOTIFICATIONS, "org.freedesktop.DBus.Mock", "AddMethod",
             GLib.Variant("(sssss)", (NOTIFICATIONS[0], "GetCapabilities", "", "as", code)))


def click_notification(notification_id, key="default"):
    """The user clicks the notification (the "default" action): the daemon emits ActionInvoked."""
    bus.call(*NOTIFICATIONS, "org.freedesktop.DBus.Mock", "EmitSignal",
             GLib.Variant("(sssav)", (NOTIFICATIONS[0], "ActionInvoked", "us",
                                      [GLib.Variant("u", notification_id),
                                       GLib.Variant("s", key)])))


def action_from_another_program(notification_id, key="default"):
    """Another program on the bus emits an ActionInvoked signal of the daemon's shape."""
    other = Gio.DBusConnection.new_for_address_sync(
        Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    other.emit_signal(None, NOTIFICATIONS[1], NOTIFICATIONS[0], "ActionInvoked",
                      GLib.Variant("(us)", (notification_id, key)))
    other.flush_sync(None)
    other.close_sync(None)


def wait_notification(title, body=None, after=0, timeout=10.0):
    """Waits for a notification with this title (and body) among those from index `after` on."""
    def found():
        return any(t == title and (body is None or b == body)
                   for t, b in notifications()[after:])
    wait_for(f'the notification "{title}"', found, timeout)


class OutputTee:
    """Copies everything written to this process's standard output and error (its own and its
    children's) into memory while still passing it on, so a test can scan what the run printed."""

    def __init__(self):
        import atexit
        import threading
        self.chunks = []
        self._saved = {fd: os.dup(fd) for fd in (1, 2)}
        self._threads = []
        for fd in (1, 2):
            r, w = os.pipe()
            os.dup2(w, fd)
            os.close(w)
            t = threading.Thread(target=self._pump, args=(r, self._saved[fd]), daemon=True)
            t.start()
            self._threads.append(t)
        atexit.register(self.close)

    def close(self):
        """Puts the original outputs back and passes on what is still in the pipes."""
        import sys
        sys.stdout.flush()
        sys.stderr.flush()
        for fd, saved in self._saved.items():
            os.dup2(saved, fd)
        for t in self._threads:
            t.join(timeout=2)

    def _pump(self, r, out):
        while True:
            data = os.read(r, 65536)
            if not data:
                break
            self.chunks.append(data)
            os.write(out, data)
        os.close(r)

    def text(self):
        import sys
        sys.stdout.flush()
        sys.stderr.flush()
        time.sleep(0.2)  # let the pumps catch up
        return b"".join(self.chunks)


def files_holding(secrets, roots, skip_dirs=()):
    """Paths of the files under `roots` whose bytes contain one of `secrets`."""
    needles = [s.encode() for s in secrets]
    found = []
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = [d for d in dirnames
                           if os.path.join(dirpath, d) not in skip_dirs]
            for name in filenames:
                path = os.path.join(dirpath, name)
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(n in data for n in needles):
                    found.append(path)
    return found


def sandbox_cert():
    """The sandbox's certificate (the build's test certificate), or empty when unknown."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
            m = re.search(r"^ZEL_TEST_CERT_FILE:[A-Z]*=(.*)$", f.read(), re.M)
            return m.group(1) if m else ""
    except OSError:
        return ""


def leak_report(secrets, tee, texts=None):
    """Where any of `secrets` shows up: the run's output, the session's files (without the
    keyring's own encrypted store), the build's e2e artifacts, the sandbox's state directory, its
    request log and reports, the notifications and `texts` ({where: text}, e.g. sandbox logs kept
    before a reset). Empty when nowhere."""
    places = []
    state = os.path.dirname(sandbox_cert())
    keyrings = os.path.join(os.environ.get("XDG_DATA_HOME", ""), "keyrings")
    places += files_holding(secrets, [p for p in (ROOT, ARTIFACTS, state) if p],
                            skip_dirs=(keyrings,))
    output = tee.text()
    if any(s.encode() in output for s in secrets):
        places.append("the test run's output")
    texts = dict(texts or {})
    texts |= {"the sandbox log": json.dumps(sandbox_log()),
             "the sandbox reports": json.dumps(reports()),
             "the notifications": json.dumps(notifications(), ensure_ascii=False)}
    places += [where for where, text in texts.items() if any(s in text for s in secrets)]
    return places


def with_token_scan(loader, case, tokens, tee, kept_logs):
    """A suite that runs `case`, then, once the program has ended, looks for the token values in
    everything the run printed and left (see leak_report). `tokens`: the values, or a function that
    gives them once `case` has run (the identity provider's, say)."""

    class NoTokenLeftTest(unittest.TestCase):
        def test_no_token_in_output_or_files(self):
            secrets = list(tokens() if callable(tokens) else tokens)
            self.assertTrue(secrets, "nothing to look for")
            places = leak_report(secrets, tee,
                                 {"the sandbox log before a reset": "\n".join(kept_logs)})
            self.assertEqual(places, [], "a credential was found here")

    suite = unittest.TestSuite()
    suite.addTests(loader.loadTestsFromTestCase(case))
    suite.addTests(loader.loadTestsFromTestCase(NoTokenLeftTest))
    return suite


# --- the build's timing ----------------------------------------------------------------------


def _load_build_module(name):
    path = os.path.join(BUILD, name + ".py")
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The sandbox build runs the monitor, the load watchdog, the keychain and the chat's connection on a
# shorter schedule than the release build (the build's build_schedule.py, written by CMake); the
# tests wait by it. In seconds.
_SCHEDULE = _load_build_module("build_schedule")
POLL_INTERVAL = _SCHEDULE.POLL_INTERVAL_MS / 1000
WATCHDOG_SPACING = _SCHEDULE.WATCHDOG_SPACING_MS / 1000
KEYCHAIN_LIMIT = _SCHEDULE.KEYCHAIN_LIMIT_MS / 1000
CHAT_IDLE_CHECK = _SCHEDULE.CHAT_IDLE_CHECK_MS / 1000
CHAT_IDLE_LIMIT = _SCHEDULE.CHAT_IDLE_LIMIT_MS / 1000
CHAT_BACKOFF_MAX = _SCHEDULE.CHAT_BACKOFF_MAX_MS / 1000
