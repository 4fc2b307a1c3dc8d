"""The display picker: Xvfb on the first free display of a range, and xdotool.

As a command, for shell scripts (tests/e2e/session.sh):

    PYTHONPATH=tests /usr/bin/python3 -m harness.display 51-99 [--screen 1920x1080x24]

prints the display's name (":51") once the server accepts connections, then keeps it until it is
sent SIGTERM or SIGINT; the server's own output goes to standard error.
"""

import argparse
import ctypes
import os
import signal
import socket
import subprocess
import sys

from harness.waiting import wait_for

PR_SET_PDEATHSIG = 1
_prctl = ctypes.CDLL(None, use_errno=True).prctl


def _end_with_parent():
    # In the child, before exec: the server gets SIGTERM when the process that started it ends,
    # however it ends, so no display stays taken.
    _prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _free(number):
    return not (os.path.exists("/tmp/.X%d-lock" % number)
                or os.path.exists("/tmp/.X11-unix/X%d" % number))


def _owns(number, pid):
    """Whether the display's lock names this server."""
    try:
        with open("/tmp/.X%d-lock" % number) as lock:
            return int(lock.read().strip() or 0) == pid
    except (OSError, ValueError):
        return False


def _accepts(number):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect("/tmp/.X11-unix/X%d" % number)
            return True
        except OSError:
            return False


class Display:
    """Xvfb on the first free display of first..last; `name` is ":N"."""

    def __init__(self, first, last, screen="1920x1080x24", output=subprocess.DEVNULL):
        for number in range(first, last + 1):
            if not _free(number):
                continue
            proc = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"],
                                    stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                    preexec_fn=_end_with_parent)

            # Another run may start a server on the same number at the same moment: the display
            # is ours only when the lock names our server and it accepts connections.
            def settled():
                if proc.poll() is not None:
                    return "ended"
                return "ready" if _owns(number, proc.pid) and _accepts(number) else None

            try:
                state = wait_for("Xvfb on :%d" % number, settled, timeout=5.0, interval=0.05)
            except AssertionError:
                state = "late"
            if state == "ready":
                self.proc, self.name = proc, ":%d" % number
                return
            proc.kill()
            proc.wait()
        raise RuntimeError("no free X display in %d-%d" % (first, last))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


def xdotool(*args):
    """Runs xdotool on the current display; numbers may be given as they are."""
    subprocess.run(["xdotool", *(str(a) for a in args)], check=True, timeout=5)


def display_range(text):
    first, last = (int(n) for n in text.split("-"))
    return first, last


def main(argv=None):
    parser = argparse.ArgumentParser(prog="harness.display", description=__doc__.split("\n")[0])
    parser.add_argument("range", type=display_range, help="display numbers to try, FIRST-LAST")
    parser.add_argument("--screen", default="1920x1080x24")
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        display = Display(*args.range, screen=args.screen, output=sys.stderr)
    except RuntimeError as e:
        sys.exit(str(e))
    try:
        print(display.name, flush=True)
        status = display.proc.wait()
        sys.exit(f"Xvfb on {display.name} ended with status {status}")
    except KeyboardInterrupt:
        pass
    finally:
        display.stop()


if __name__ == "__main__":
    main()
