#!/usr/bin/env python3
"""The chat page in a flood, in a real WebKitGTK 4.1 view: the page served from pages/ under the
zel scheme with the stand-in bridge of tests/page/real_view.py, its first room open, then a burst
of messages into that room at a steady rate, handed to the page as the program's bridge hands
them over (events that arrive while the page still runs a batch wait and go over together as the
next batch). Prints how long after the burst's end the page shows the newest message (the last
row of the list at the start of a frame), what the list shows meanwhile, and the web process's
memory (its largest resident size, and its PSS at the end) and CPU time after the burst.
Reports only: no budget.

Usage (on a display, with a session bus):
    python3 bench/chat_flood.py [MESSAGES [PER_SECOND [WAIT_S]]]
e.g. dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" python3 bench/chat_flood.py
CHAT_PAGES=DIR in the environment serves the pages from DIR instead (another version of them, to
compare).
"""
import json
import os
import re
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "page"))
import real_view  # noqa: E402

MESSAGES = int(sys.argv[1]) if len(sys.argv) > 1 else 30000
PER_SECOND = float(sys.argv[2]) if len(sys.argv) > 2 else 3000.0
WAIT_S = float(sys.argv[3]) if len(sys.argv) > 3 else 180.0  # after the burst, at most
ROOM = "c-stage"
FIRST_SEQ = 1000
MAX_WAITING_BYTES = 16 << 20  # the program's bridge hands over a batch this large at once
POLL_MS = 100
SAMPLE_MS = 250

# The page's event handler, caught as it registers (as in chat_render.py).
CATCH_LISTENER = """
(() => {
  const listen = window.zelBridge.listen;
  window.zelBridge.listen = function (event, fn) {
    window.__benchListener = fn;
    return listen.call(this, event, fn);
  };
})();
"""

# One batch, as the program's bridge runs it: the events parsed at once, handed over in order.
DISPATCH = """
for (const [, payload] of JSON.parse(events)) window.__benchListener(payload);
"""

# The sequence number of the message in the list's last message row at the start of a frame, and
# how many message rows the list has.
SHOWN = """
await new Promise((resolve) => requestAnimationFrame(resolve));
const rows = document.querySelectorAll('#msgList li.msg');
const last = rows.length ? rows[rows.length - 1].querySelector('.bubble').textContent : '';
const m = /#(\\d+)$/.exec(last);
return JSON.stringify({seq: m ? Number(m[1]) : 0, rows: rows.length});
"""


def body(seq):
    return f"플러드 점검 — flood check, node pool {seq % 7} drained and refilled #{seq}"


def event(seq):
    msg = {"room": ROOM, "from": "minsu", "body": body(seq), "seq": seq,
           "at": "2026-01-07T12:00:00Z"}
    return json.dumps(["collab", {"kind": "server", "data": {"t": "msg", "msg": msg}}],
                      ensure_ascii=False)


def web_processes():
    """The web processes this process started."""
    me = str(os.getpid())
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = stat.rsplit(")", 1)[1].split()[1]
        if ppid == me and comm.startswith("WebKitWebProces"):
            found.append(int(name))
    return found


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        return int(re.search(r"^VmRSS:\s+(\d+)", f.read(), re.M).group(1))


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup", encoding="utf-8") as f:
        return int(re.search(r"^Pss:\s+(\d+)", f.read(), re.M).group(1))


def cpu_s(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    if os.environ.get("CHAT_PAGES"):
        real_view.PAGES = os.path.abspath(os.environ["CHAT_PAGES"])
    WebKit2.WebContext.get_default().register_uri_scheme("zel", real_view.serve)
    state, history = real_view.world()
    view = real_view.bridged_view(state, history, "ko", more_scripts=(CATCH_LISTENER,))
    window = Gtk.Window()
    window.set_default_size(960, 680)
    window.add(view)
    window.show_all()
    loop = GLib.MainLoop()

    run = {"emitted": 0, "waiting": [], "waiting_bytes": 0, "in_flight": False, "batches": 0,
           "started": None, "ended": None, "shown_at": None, "polling": False, "pid": None,
           "rss_max": 0, "cpu_at_end": None, "cpu_20s": None, "cpu_last": None, "idle_at": None,
           "failure": None}

    def send_waiting():
        if not run["waiting"]:
            return
        events = "[" + ",".join(run["waiting"]) + "]"
        run["waiting"], run["waiting_bytes"] = [], 0
        run["in_flight"] = True
        run["batches"] += 1
        arguments = GLib.Variant("a{sv}", {"events": GLib.Variant("s", events)})
        view.call_async_javascript_function(DISPATCH, -1, arguments, None, None, None,
                                            batch_done)

    def batch_done(v, res):
        try:
            v.call_async_javascript_function_finish(res)
        except GLib.Error as e:
            run["failure"] = e.message
            loop.quit()
            return
        run["in_flight"] = False
        send_waiting()

    def emit():
        due = min(MESSAGES, int((time.monotonic() - run["started"]) * PER_SECOND) + 1)
        while run["emitted"] < due:
            run["emitted"] += 1
            text = event(FIRST_SEQ + run["emitted"])
            run["waiting"].append(text)
            run["waiting_bytes"] += len(text)
        if not run["in_flight"] or run["waiting_bytes"] > MAX_WAITING_BYTES:
            send_waiting()
        if run["emitted"] < MESSAGES:
            return True
        run["ended"] = time.monotonic()
        run["cpu_at_end"] = cpu_s(run["pid"])
        return False

    def sample():
        run["rss_max"] = max(run["rss_max"], rss_kib(run["pid"]))
        if run["ended"] is None:
            return True
        now, cpu = time.monotonic(), cpu_s(run["pid"])
        if run["cpu_20s"] is None and now - run["ended"] >= 20:
            run["cpu_20s"] = cpu - run["cpu_at_end"]
        # Busy until the first second after the end in which the web process used under a tenth
        # of a second of CPU (the polls for the newest message included).
        last = run["cpu_last"]
        if last is None or now - last[0] >= 1:
            if last is not None and run["idle_at"] is None and cpu - last[1] < 0.1:
                run["idle_at"] = last[0]
            run["cpu_last"] = (now, cpu)
        return True

    def poll():
        if run["polling"]:
            return True
        run["polling"] = True

        def done(v, res):
            run["polling"] = False
            try:
                shown = json.loads(v.call_async_javascript_function_finish(res).to_string())
            except GLib.Error as e:
                run["failure"] = e.message
                loop.quit()
                return
            now = time.monotonic()
            if run["ended"] is None:
                return
            if run["shown_at"] is None and shown["seq"] == FIRST_SEQ + MESSAGES:
                run["shown_at"] = now
                run["rows_then"] = shown["rows"]
            if run["shown_at"] is not None and run["cpu_20s"] is not None and run["idle_at"]:
                loop.quit()
            elif now - run["ended"] > WAIT_S:
                run["last_seen"] = shown
                loop.quit()
        view.call_async_javascript_function(SHOWN, -1, None, None, None, None, done)
        return True

    def room_open(v, res):
        opened = int(float(v.evaluate_javascript_finish(res).to_string()))
        if opened == 0:
            GLib.timeout_add(200, open_room)
            return
        pids = web_processes()
        if len(pids) != 1:
            run["failure"] = f"web processes: {pids}"
            loop.quit()
            return
        run["pid"] = pids[0]
        run["rss_before"] = rss_kib(run["pid"])
        run["started"] = time.monotonic()
        GLib.timeout_add(10, emit)
        GLib.timeout_add(SAMPLE_MS, sample)
        GLib.timeout_add(POLL_MS, poll)

    def open_room():
        view.evaluate_javascript("document.querySelector('#rooms .side-item').click();"
                                 "document.querySelectorAll('#msgList li.msg').length",
                                 -1, None, None, None, room_open)
        return False

    real_view.run_page(view, loop, open_room, 300, int(MESSAGES / PER_SECOND + WAIT_S + 60))
    if run["failure"] or run["ended"] is None:
        print(f"chat flood: no figure ({run['failure'] or 'the burst did not end'})")
        return 1
    sample()
    pss = pss_kib(run["pid"])
    if run["shown_at"] is not None:
        shown = (f"the newest shown {(run['shown_at'] - run['ended']) * 1000:.0f} ms after the "
                 f"burst's end ({run['rows_then']} message rows then)")
    else:
        last = run.get("last_seen", {})
        shown = (f"the newest NOT shown {WAIT_S:.0f} s after the burst's end (the list then "
                 f"ends at #{last.get('seq')}, {last.get('rows')} message rows)")
    busy = ""
    if run["cpu_20s"] is not None:
        busy += f"; the web process used {run['cpu_20s']:.1f} s of CPU in the 20 s after the end"
    if run["idle_at"] is not None:
        busy += f" and was busy for {run['idle_at'] - run['ended']:.0f} s after it"
    print(f"chat flood: {MESSAGES} messages at {PER_SECOND:.0f}/s into the open room in "
          f"{run['ended'] - run['started']:.1f} s ({run['batches']} batches): {shown}{busy}; "
          f"web process: {run['rss_before'] / 1024:.0f} MiB resident before, "
          f"{run['rss_max'] / 1024:.0f} MiB at most, PSS {pss / 1024:.0f} MiB at the end",
          flush=True)
    return 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    os._exit(code)  # tearing the web engine down at exit can crash; nothing is left to clean up
