"""Waiting for something to happen, in bounded loops."""

import os
import select
import time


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


class Lines:
    """A helper process's standard output, read line by line with a time limit per line."""

    def __init__(self, stream):
        self.stream = stream
        self.pending = b""

    def line(self, timeout=5.0):
        """The next line printed, or None if none comes within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.stream], [], [], left)[0]:
                return None
            chunk = os.read(self.stream.fileno(), 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()
