"""The program against a bare WebKitGTK window (bench/bare_window.cpp) in the sandbox session:
start-up, memory and idle cost, each printed as one line — the figure, the ratio, ok or MISS
against its budget, then both medians. Then, with the chat signed in and its window open, the
memory with 1,000 messages pushed (the newest 500 in view) and the rate at which a burst of 5,000
pushed messages reaches the page; and, while both sit idle (the program monitoring and its chat online), the monitor-cycle
benchmark (bench/cycle_bench.cpp) and the chat page's redraw (bench/chat_render.py).
Exit status 1 when a budget is missed.

Run by `make bench` in a session of tests/e2e/session.sh with the bench build (sandbox addresses,
release timing, optimised):

    tests/e2e/session.sh build/bench bench/run_bench.py

Every time is the sandbox's monotonic clock (its request log and page reports) or this process's,
which is the same clock.
"""

import os
import re
import secrets
import statistics
import subprocess
import sys
import time

from harness import tray
from harness.display import xdotool
from zel_e2e import (BUILD, CONSOLE, Program, _control, activate, close_through_window_manager,
                     is_viewable, page_reports, process_tree, reset_sandbox, sandbox_log,
                     set_browser_mode, set_monitor, store_monitor_token, wait_for, wait_window)

# A shorter run by hand: tests/e2e/session.sh build/bench bench/run_bench.py PAIRS IDLE_SECONDS
# Single starts differ by about a tenth, pair to pair, on a shared machine: many pairs, each taken
# in the order opposite to the last, after one pair that is not counted (the first starts of a
# session find the caches colder).
PAIRS = int(sys.argv[1]) if len(sys.argv) > 1 else 31
MEMORY_PAIRS = min(PAIRS, 5)  # the memory figures wait 10 s per run: measured in the first pairs
IDLE_S = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
SETTLE_S = 10.0
CHAT_TITLE = "ZelCloud 대화"
CHAT_HELD = 1000        # messages pushed for the memory figure (the page shows the newest 500)
CHAT_BURST = 5000       # messages pushed at once for the relay figure
RELAY_BUDGET = 2000.0   # messages a second
CHAT_EXTRA_MIB = 60.0   # memory with the chat over the bare window
READ_DELAY_S = 0.3      # the page reports a message read this long after the last one arrived
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))

with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
    CERT = re.search(r"^ZEL_TEST_CERT_FILE:[A-Z]*=(.*)$", f.read(), re.M).group(1)


def bare(second_page=None):
    """The bare window on the console's home page, started and stopped like the program; with
    `second_page`, a second bare window of the chat window's size shows that HTML."""
    return Program("bare", executable="bench/bare_window",
                   args=(CONSOLE + "/", CERT, *([second_page] if second_page else [])))


def memory_kib(pid):
    """(Pss, Pss_Anon) in KiB summed over the process tree."""
    pss = anon = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup", encoding="utf-8") as f:
                text = f.read()
        except OSError:
            continue
        pss += int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
        anon += int(re.search(r"^Pss_Anon:\s+(\d+)", text, re.M).group(1))
    return pss, anon


def cpu_and_switches(pid):
    """(CPU seconds, context switches) of one process so far."""
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        status = f.read()
    switches = sum(int(n) for n in re.findall(r"ctxt_switches:\s+(\d+)", status))
    return cpu, switches


def loaded_after(started):
    """Seconds from `started` to the console home page's load report."""
    def load():
        loads = [r for r in page_reports("/") if r.get("top")]
        return loads[0] if loads else None
    report = wait_for("the console home page to load", load, timeout=60, interval=0.02)
    return report["t"] - started


def one_run(kind, measure_memory):
    """Starts one of the two, returns (start-up seconds, memory or None) and stops it."""
    reset_sandbox()
    started = time.monotonic()
    runner = (Program("bench") if kind == "program" else bare()).start()
    try:
        startup = loaded_after(started)
        memory = None
        if measure_memory:
            time.sleep(SETTLE_S)
            memory = memory_kib(runner.proc.pid)
        return startup, memory
    finally:
        runner.stop()
        time.sleep(0.5)  # the web and network processes go with it


def chat_frames(kind):
    """(t, room, seq) of the chat frames of this type the sandbox received, in order."""
    return [(r["t"], r.get("room"), r.get("frame_seq")) for r in sandbox_log()
            if r["service"] == "chat" and r["method"] == "FRAME" and r.get("frame") == kind]


def read_mark(room, seq, after):
    """The time of the page's read mark for `seq` in `room`, sent after `after`."""
    def found():
        return next((t for t, r, s in chat_frames("read") if r == room and s == seq and t > after),
                    None)
    return wait_for(f"the read mark of message {seq}", found, timeout=120, interval=0.05)


def chat_signed_in():
    """Opens the chat window from the tray, signs in with the keyboard (the recording browser
    approves) and opens the first room of the list; returns (window, room, its newest message's
    sequence number), the window focused so that the page reports what it shows as read."""
    tray.click_label(tray.wait_for_item(), "대화")
    window = wait_window(CHAT_TITLE, timeout=20)
    for _ in range(5):
        activate(window)
        time.sleep(1.0)  # the page asks for the chat's status first
        xdotool("key", "Tab")
        xdotool("key", "Return")
        try:
            wait_for("the chat to sign in", lambda: chat_frames("sync"), timeout=20)
            break
        except AssertionError:
            continue
    time.sleep(1.0)
    activate(window)
    xdotool("key", "Tab", "Tab")  # past the page's start to the first room of the side list
    xdotool("key", "Return")
    room = wait_for("a room's history", lambda: next(
        (r for _, r, _ in chat_frames("history") if r), None), timeout=20)
    _, _, top = wait_for("the read mark of the room's history",
                         lambda: next((f for f in chat_frames("read") if f[1] == room), None), 20)
    return window, room, top


def push(room, count, after_seq):
    """Pushes `count` messages at once into `room`; returns (when, the last one's number)."""
    started = time.monotonic()
    _control("POST", "/chat/push", {"room": room, "from": "minsu", "body": "bench",
                                     "count": count})
    return started, after_seq + count


class Table:
    def __init__(self):
        self.missed = []

    def line(self, figure, ratio, budget_ok, detail):
        print(f"{figure:<26} {ratio:6.3f}  {'ok  ' if budget_ok else 'MISS'}  {detail}", flush=True)
        if not budget_ok:
            self.missed.append(figure)


def main():
    table = Table()
    startup = {"program": [], "bare": []}
    memory = {"program": [], "bare": []}
    for kind in ("bare", "program"):
        one_run(kind, False)
    for pair in range(PAIRS):
        order = ("program", "bare") if pair % 2 == 0 else ("bare", "program")
        for kind in order:
            seconds, kib = one_run(kind, pair < MEMORY_PAIRS)
            startup[kind].append(seconds)
            if kib:
                memory[kind].append(kib)
    ratios = [p / b for p, b in zip(startup["program"], startup["bare"])]
    table.line("start-up", statistics.median(ratios), statistics.median(ratios) <= 1.05,
               f"program {statistics.median(startup['program']) * 1000:.0f} ms, bare "
               f"{statistics.median(startup['bare']) * 1000:.0f} ms (median of {PAIRS} pairs' "
               "ratios after one not counted; budget 1.05)")
    for i, name in ((0, "memory PSS"), (1, "memory Pss_Anon")):
        program_kib = statistics.median(m[i] for m in memory["program"])
        bare_kib = statistics.median(m[i] for m in memory["bare"])
        table.line(name, program_kib / bare_kib, program_kib / bare_kib <= 1.05,
                   f"program {program_kib / 1024:.1f} MiB, bare {bare_kib / 1024:.1f} MiB (process "
                   f"trees, {SETTLE_S:.0f} s after the load, median of {len(memory['program'])}; "
                   "budget 1.05)")

    # The least any second page costs, whatever it shows: a second bare view with one line of text.
    reset_sandbox()
    second = bare("<p>hello</p>").start()
    try:
        wait_for("the bare window's page to load", lambda: page_reports("/"), timeout=60)
        time.sleep(SETTLE_S)
        floor_kib, floor_anon = memory_kib(second.proc.pid)
    finally:
        second.stop()
        time.sleep(0.5)

    # The program alone with its chat signed in, monitoring (a token in the keychain that the
    # console accepts); then, with the chat window closed to the tray and the chat online, idle
    # side by side with the bare window, both on the console's page.
    token = "zeld_" + secrets.token_hex(20)
    reset_sandbox()
    set_browser_mode("approve")
    set_monitor(tokens=[token], counts={"clusters": 3, "nodes": 9},
                clusters=[{"id": f"c-{i}", "name": f"cluster {i}", "status": "ACTIVE"}
                          for i in range(3)])
    store_monitor_token(token)
    program, bare_view, background = Program("bench-chat").start(), None, None
    try:
        wait_for("the console to load", lambda: page_reports("/"), timeout=60)
        window, room, top = chat_signed_in()

        started, top = push(room, CHAT_HELD, top)
        read_mark(room, top, started)
        time.sleep(SETTLE_S)
        program_kib, program_anon = memory_kib(program.proc.pid)
        bare_kib, bare_anon = (statistics.median(m[i] for m in memory["bare"]) for i in (0, 1))
        for name, a, b in (("memory PSS with chat", program_kib, bare_kib),
                           ("memory Pss_Anon w. chat", program_anon, bare_anon)):
            extra_mib = (a - b) / 1024
            table.line(name, a / b, extra_mib <= CHAT_EXTRA_MIB,
                       f"program {a / 1024:.1f} MiB with the chat window and {CHAT_HELD} "
                       f"messages pushed, bare {b / 1024:.1f} MiB: +{extra_mib:.1f} MiB "
                       f"(budget +{CHAT_EXTRA_MIB:.0f} MiB)")
        for name, a, b in (("second bare view, PSS", floor_kib, bare_kib),
                           ("second bare view, anon", floor_anon, bare_anon)):
            table.line(name, a / b, True,
                       f"the bare window with a second bare window of the chat window's size "
                       f"showing one line: +{(a - b) / 1024:.1f} MiB (reported)")

        activate(window)
        started, top = push(room, CHAT_BURST, top)
        shown = read_mark(room, top, started) - READ_DELAY_S
        rate = CHAT_BURST / (shown - started)
        table.line("chat relay", rate / RELAY_BUDGET, rate >= RELAY_BUDGET,
                   f"{rate:.0f} messages/s: {CHAT_BURST} pushed at once, the last shown after "
                   f"{(shown - started) * 1000:.0f} ms (budget {RELAY_BUDGET:.0f}/s)")

        close_through_window_manager(window)
        wait_for("the chat window to hide", lambda: not is_viewable(window), timeout=10)
        bare_view = bare().start()
        wait_for("the bare window's page to load", lambda: len(page_reports("/")) >= 2, 60)
        time.sleep(SETTLE_S)
        online = [c for c in _control("GET", "/chat") if c.get("authenticated")]
        if not online:
            raise AssertionError("the chat went offline before the idle phase")
        before = {k: cpu_and_switches(r.proc.pid) for k, r in (("program", program),
                                                                ("bare", bare_view))}
        # The monitor-cycle and page-redraw benchmarks use the other core meanwhile: the idle
        # figures count the idle processes' own CPU time, which a busy neighbour does not add to.
        background = subprocess.Popen(
            ["sh", "-c", '"$0"; a=$?; "$1" "$2"; exit $((a | $?))',
             os.path.join(BUILD, "bench", "cycle_bench"), sys.executable,
             os.path.join(HERE, "chat_render.py")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(IDLE_S)
        after = {k: cpu_and_switches(r.proc.pid) for k, r in (("program", program),
                                                               ("bare", bare_view))}
        if not [c for c in _control("GET", "/chat") if c.get("authenticated")]:
            raise AssertionError("the chat went offline during the idle phase")
    finally:
        program.stop()
        if bare_view:
            bare_view.stop()
    share = {k: (after[k][0] - before[k][0]) / IDLE_S * 100 for k in after}
    switches = {k: (after[k][1] - before[k][1]) / IDLE_S for k in after}
    extra = share["program"] - share["bare"]
    table.line("idle CPU (UI process)", share["program"] / max(share["bare"], 1e-9),
               extra <= 0.05,
               f"program {share['program']:.3f} %, bare {share['bare']:.3f} % of one core over "
               f"{IDLE_S:.0f} s (budget bare + 0.05 %)")
    table.line("idle wake-ups (UI process)", switches["program"] / max(switches["bare"], 1e-9),
               True, f"program {switches['program']:.2f}/s, bare {switches['bare']:.2f}/s "
               "context switches (reported)")

    background_lines, _ = background.communicate(timeout=600)
    print(background_lines, end="", flush=True)
    if background.returncode != 0:
        table.missed.append("monitor cycle or chat page render")

    if table.missed:
        print("missed: " + ", ".join(table.missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
