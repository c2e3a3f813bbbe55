"""The simulated port's trace on a running lptpanel's standard output, read line by line as
the writes come."""
import os
import selectors
import time


class Simulated_Trace:
    def __init__(self, stream):
        self.stream = stream
        self.selector = selectors.DefaultSelector()
        self.selector.register(stream, selectors.EVENT_READ)
        self.pending = b""  # read, but not yet a whole line

    def read_lines(self, count, timeout):
        """The next count lines; fails where they do not come within timeout seconds."""
        lines = []
        deadline = time.monotonic() + timeout
        while len(lines) < count:
            while b"\n" in self.pending and len(lines) < count:
                line, self.pending = self.pending.split(b"\n", 1)
                lines.append(line.decode())
            if len(lines) == count:
                break
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise AssertionError(f"waited for {count} writes, got {len(lines)}: {lines}")
            chunk = os.read(self.stream.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"trace ended after {len(lines)} of {count} writes: {lines}")
            self.pending += chunk
        return lines

    def close(self):
        self.selector.close()
