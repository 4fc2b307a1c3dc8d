"""The program against a bare WebKitGTK window (bench/bare_window.cpp) in the sandbox session:
start-up, memory and idle cost, each printed as one line — the figure, the ratio, ok or MISS
against its budget, then both medians — and, while both sit idle, the monitor-cycle benchmark
(bench/cycle_bench.cpp). Exit status 1 when a budget is missed.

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

from zel_e2e import (BUILD, CONSOLE, Program, page_reports, process_tree, reset_sandbox,
                     set_monitor, store_monitor_token, wait_for)

# A shorter run by hand: tests/e2e/session.sh build/bench bench/run_bench.py PAIRS IDLE_SECONDS
PAIRS = int(sys.argv[1]) if len(sys.argv) > 1 else 9
MEMORY_PAIRS = min(PAIRS, 5)  # the memory figures wait 10 s per run: measured in the first pairs
IDLE_S = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
SETTLE_S = 10.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
    CERT = re.search(r"^ZEL_TEST_CERT_FILE:[A-Z]*=(.*)$", f.read(), re.M).group(1)


def bare():
    """The bare window on the console's home page, started and stopped like the program."""
    return Program("bare", executable="bench/bare_window", args=(CONSOLE + "/", CERT))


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
               "ratios; budget 1.05)")
    for i, name in ((0, "memory PSS"), (1, "memory Pss_Anon")):
        program_kib = statistics.median(m[i] for m in memory["program"])
        bare_kib = statistics.median(m[i] for m in memory["bare"])
        table.line(name, program_kib / bare_kib, program_kib / bare_kib <= 1.05,
                   f"program {program_kib / 1024:.1f} MiB, bare {bare_kib / 1024:.1f} MiB (process "
                   f"trees, {SETTLE_S:.0f} s after the load, median of {len(memory['program'])}; "
                   "budget 1.05)")

    # Idle, side by side: the program monitoring (a token in the keychain that the console
    # accepts) and the bare window, both on the console's page.
    token = "zeld_" + secrets.token_hex(20)
    reset_sandbox()
    set_monitor(tokens=[token], counts={"clusters": 3, "nodes": 9},
                clusters=[{"id": f"c-{i}", "name": f"cluster {i}", "status": "ACTIVE"}
                          for i in range(3)])
    store_monitor_token(token)
    program, bare_view = Program("bench-idle").start(), bare().start()
    cycles = None
    try:
        wait_for("both pages to load", lambda: len(page_reports("/")) >= 2, timeout=60)
        time.sleep(SETTLE_S)
        before = {k: cpu_and_switches(r.proc.pid) for k, r in (("program", program),
                                                                ("bare", bare_view))}
        # The monitor-cycle benchmark uses the other core meanwhile: the idle figures count the
        # idle processes' own CPU time, which a busy neighbour does not add to.
        cycles = subprocess.Popen([os.path.join(BUILD, "bench", "cycle_bench")],
                                  stdout=subprocess.PIPE, text=True)
        time.sleep(IDLE_S)
        after = {k: cpu_and_switches(r.proc.pid) for k, r in (("program", program),
                                                               ("bare", bare_view))}
    finally:
        program.stop()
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

    cycle_lines, _ = cycles.communicate(timeout=600)
    print(cycle_lines, end="", flush=True)
    if cycles.returncode != 0:
        table.missed.append("monitor cycle")

    if table.missed:
        print("missed: " + ", ".join(table.missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
