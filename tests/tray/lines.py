"""Reading a helper process's standard output line by line, with a time limit per line."""

import os
import select
import time


class Lines:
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
