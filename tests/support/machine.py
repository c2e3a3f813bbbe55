"""What this machine has that a test must not touch."""
import os

PARPORT_PROC = "/proc/sys/dev/parport"


def has_parallel_port_at(address=888):
    """True when the kernel knows a parallel port at this I/O address: a test that runs the
    real binary without --simulate would write to it."""
    if not os.path.isdir(PARPORT_PROC):
        return False
    with os.scandir(PARPORT_PROC) as entries:
        for entry in entries:
            base = os.path.join(entry.path, "base-addr")
            try:
                with open(base) as file:
                    if file.read().split()[:1] == [str(address)]:
                        return True
            except OSError:
                continue
    return False
