#!/usr/bin/env python3
"""lptctl on the Linux kernel's own drivers (parport, parport_pc, ppdev), in the QEMU guest of
run_qemu_test.py: two emulated ISA parallel ports, at 0x378 (parport0) and 0x278 (parport1), whose
every register write QEMU reports. Each check runs the real (static) lptctl in the guest and
holds its exact output, standard error and exit status against what the port saw:

  set then get data, a round trip; pins; the control register; the status register and its pins
  as the emulated port presents them (read by another program, ppdev_holder); pulse's two writes,
  in order; a member of lp without root, and a user who is not; a port another program holds
  (lptctl waits, says busy, the holder writes on unhindered; a holder that lets go in time);
  --port of the second port by address and by device; list; watch's first line.

Exit status 0 only if every check holds. Environment: as run_qemu_test.py's.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_qemu_test as qemu  # noqa: E402
from run_qemu_test import BUSYBOX, MODULES, PORTS, Cpio, Step_Failed, dynamic_loader, say  # noqa: E402

MEMBER, STRANGER = "panel", "stranger"   # a member of lp, and a user who is not
HOLDER_PERIOD_MS = 50        # the holder writes this often while lptctl waits
# s; what the holder may wait for a write while lptctl waits: a hindered holder would wait out
# lptctl's wait; an emulated guest on a busy host alone misses a few of its periods.
LONGEST_GAP = 0.5
DEFAULT_WAIT = 3.0           # s; lptctl's wait for a held port without --wait
# The status pins: (pin, bit, inverted); the control pins likewise (DB-25, IEEE 1284).
STATUS_PINS = [(10, 6, False), (11, 7, True), (12, 5, False), (13, 4, False), (15, 3, False)]
CONTROL_PINS = [(1, 0, True), (14, 1, True), (16, 2, False), (17, 3, True)]


def level(register, bit, inverted):
    return ((register >> bit) & 1) ^ int(inverted)


def build_initramfs(kernel_dir, lptctl, holder, path):
    for program in (BUSYBOX, lptctl, holder):
        loader = dynamic_loader(program)
        if loader:
            raise Step_Failed("initramfs", f"{program} needs {loader}; the guest runs static programs only")
    archive = Cpio()
    for directory in ("bin", "dev", "etc", "proc", "sys", "tmp", "modules"):
        archive.directory(directory)
    archive.file("etc/passwd", (f"root:x:0:0::/:/bin/sh\n{MEMBER}:x:1000:1000::/tmp:/bin/sh\n"
                                f"{STRANGER}:x:1001:1001::/tmp:/bin/sh\n").encode())
    archive.file("etc/group", f"root:x:0:\nlp:x:7:{MEMBER}\n{MEMBER}:x:1000:\n{STRANGER}:x:1001:\n".encode())
    archive.char_device("dev/console", 5, 1)
    archive.file("init", qemu.GUEST_INIT.encode(), 0o755)
    for source, name in ((BUSYBOX, "busybox"), (lptctl, "lptctl"), (holder, "ppdev_holder")):
        with open(source, "rb") as program:
            archive.file(f"bin/{name}", program.read(), 0o755)
    for module in MODULES:
        with open(os.path.join(kernel_dir, "modules", module + ".ko"), "rb") as code:
            archive.file(f"modules/{module}.ko", code.read())
    with open(path, "wb") as image:
        image.write(archive.finish())


class Run:
    """One lptctl run in the guest: its status, standard output and error lines, the port's writes."""

    def __init__(self, status, out, err, writes, seconds, guest_seconds):
        self.status, self.out, self.err, self.writes, self.seconds = status, out, err, writes, seconds
        self.guest_seconds = guest_seconds   # by the guest's clock, without the serial line's round trip

    def __repr__(self):
        return f"exit {self.status}, out {self.out}, err {self.err}, after {self.seconds:.2f} s"


class Lptctl_Checks(qemu.Checks):
    def lptctl(self, step, arguments, user=None, timeout=30):
        command = f"lptctl {arguments}"
        if user:
            command = f"su -s /bin/sh {user} -c '{command}'"
        # Standard error apart, each of its lines marked.
        status, output, writes, seconds = self.guest.shell(
            step, f"read began _ </proc/uptime; ({command} 2>/tmp/err); s=$?; read ended _ </proc/uptime; "
                  f"echo \"@@took $began $ended\"; sed 's/^/@@err /' /tmp/err; (exit $s)", timeout)
        took = [line.split() for line in output if line.startswith("@@took ")]
        guest_seconds = float(took[-1][2]) - float(took[-1][1]) if took else float("inf")
        err = [line[len("@@err "):] for line in output if line.startswith("@@err ")]
        out = [line for line in output if not line.startswith(("@@err ", "@@took "))]
        run = Run(status, out, err, writes, seconds, guest_seconds)
        say(step, f"lptctl {arguments}{f' as {user}' if user else ''}: {run}")
        return run

    def expect(self, step, arguments, out, data, port="0x378", user=None):
        """A run that succeeds with exactly this output and these data writes (the driver's own
        around them)."""
        run = self.lptctl(step, arguments, user)
        self.check(step, (run.status, run.out, run.err) == (0, out, []), f"wanted exit 0, out {out}: {run}")
        written = self.split_run(step, run.writes, port)
        self.check(step, written == data, f"data writes {written}, expected {data}")
        return run

    def expect_port_failure(self, step, arguments, words, user=None, timeout=30):
        """A run that fails on the port: status 1, one line on standard error naming words,
        nothing written on either port but the driver's own."""
        run = self.lptctl(step, arguments, user, timeout)
        self.check(step, run.status == 1 and run.out == [] and len(run.err) == 1,
                   f"wanted exit 1 and one line on standard error: {run}")
        missing = [word for word in words if not any(word in line for line in run.err)]
        self.check(step, not missing, f"the message lacks {missing}: {run.err}")
        self.check(step, [w for w in run.writes if w.register == 0] == [], f"data written: {run.writes}")
        return run

    def registers(self, port="0x378"):
        """(data, status, control) as another program reads them (the claim sets control)."""
        output, _ = self.expect_success("registers", f"ppdev_holder {PORTS[port]} registers")
        words = output[-1].split()
        return int(words[1]), int(words[3]), int(words[5])

    def round_trip_and_pins(self):
        step = "set, then get data"
        self.expect(step, "set 0x5A", [], [0x5A])
        self.expect(step, "get data", ["90"], [])
        self.expect("set pins", "set 2=0 9=1", [], [0xDA])
        self.expect("set pins", "get 2 9 3 data", ["0 1 1 218"], [])

    def status_as_presented(self):
        step = "status"
        _, status, control = self.registers()
        levels = " ".join(str(level(status, bit, inverted)) for _, bit, inverted in STATUS_PINS)
        self.expect(step, "get status 10 11 12 13 15", [f"{status} {levels}"], [])
        self.expect(step, "get", [f"data=218 status={status} control={control}"], [])
        say(step, f"the emulated port's status register: {status:#04x}, pins 10 11 12 13 15 at {levels}")

    def control_register(self):
        step = "control"
        _, _, claimed = self.registers()
        # Pins 1 and 17 low, 14 high, 16 low: bit 0 set (inverted), bits 1 to 3 clear. The
        # register's upper bits (the interrupt's enable) stay as the driver's claim set them.
        driver = [w.value for w in self.footprint["0x378"] if w.register == 2]
        wanted = ((driver[-1] if driver else claimed) & 0xF0) | 0x01
        run = self.lptctl(step, "set 1=0 14=1 16=0 17=1")
        self.check(step, (run.status, run.out, run.err) == (0, [], []), f"{run}")
        port_writes = [w for w in run.writes if w.port == "0x378"]
        found = [i for i, w in enumerate(port_writes) if w.register == 2 and w.value == wanted
                 and port_writes[:i] + port_writes[i + 1:] == self.footprint["0x378"]]
        self.check(step, len(found) >= 1 and not [w for w in port_writes if w.register == 0],
                   f"wanted one control write of {wanted:#04x} beside the driver's {self.footprint['0x378']}, "
                   f"got {port_writes}")
        # A later claim (every program's, lptctl's own too) gives the port the control register the
        # kernel keeps for a new opener: that is what the next run reads.
        levels = " ".join(str(level(claimed, bit, inverted)) for _, bit, inverted in CONTROL_PINS)
        self.expect(step, "get control 1 14 16 17", [f"{claimed} {levels}"], [])

    def pulse(self):
        step = "pulse"
        self.expect(step, "set 0xDA", [], [0xDA])
        run = self.expect(step, "pulse 0x01 2ms", [], [0x01, 0xDA])
        self.check(step, run.seconds >= 0.002, f"ended after {run.seconds:.4f} s")
        self.expect(step, "get data", ["218"], [])

    def users(self):
        step = "a member of lp, without root"
        # What Debian's udev rules give the devices.
        self.expect_success(step, f"chgrp lp {' '.join(PORTS.values())} && chmod 0660 {' '.join(PORTS.values())}")
        self.expect(step, "set 0x33", [], [0x33], user=MEMBER)
        self.expect(step, "get data", ["51"], [], user=MEMBER)
        run = self.expect_port_failure("a user not in lp", "set 0x44", ["/dev/parport0"], user=STRANGER)
        self.check("a user not in lp", " lp" in run.err[0] if run.err else False,
                   f"the message does not name the group lp: {run.err}")

    def held_port(self):
        step = "held by another program, --wait 1s"
        self.start_in_background(step, "holder", f"ppdev_holder {PORTS['0x378']} hold", "claimed")
        run = self.expect_port_failure(step, "--wait 1s set 0x55", ["busy"])
        self.check(step, 0.9 <= run.guest_seconds < 2.5, f"gave up after {run.guest_seconds:.2f} s")
        run = self.expect_port_failure("held, --wait 0", "--wait 0 set 0x55", ["busy"])
        self.check("held, --wait 0", run.guest_seconds < 0.8, f"gave up after {run.guest_seconds:.2f} s")
        output, _ = self.finish_in_background(step, "holder")
        self.check(step, output[-1:] == ["exit 0"], f"the holder ended with {output}")

        step = f"held by a program that writes every {HOLDER_PERIOD_MS} ms, the default wait"
        self.start_in_background(step, "holder", f"ppdev_holder {PORTS['0x378']} write-every {HOLDER_PERIOD_MS}",
                                 "claimed")
        run = self.lptctl(step, "set 0x55", timeout=30)
        self.check(step, run.status == 1 and len(run.err) == 1 and "busy" in run.err[0], f"not the busy message: {run}")
        # As for lptpanel's wait (run_qemu_test.py): a starved guest's clock runs on; only a second
        # wait's worth is too long.
        self.check(step, DEFAULT_WAIT - 0.2 <= run.guest_seconds < 2 * DEFAULT_WAIT,
                   f"gave up after {run.guest_seconds:.2f} s")
        foreign = [w for w in run.writes if w.register == 0 and w.value not in (0x0F, 0xF0)]
        self.check(step, not foreign, f"data writes that are not the holder's: {foreign}")
        output, _ = self.finish_in_background(step, "holder")
        figures = next((line.split() for line in output if line.startswith("writes ")), None)
        if self.check(step, figures is not None and output[-1:] == ["exit 0"], f"the holder ended with {output}"):
            gap = int(figures[3]) / 1000
            self.figures.append(f"holder's longest gap while lptctl waited: {gap * 1000:.0f} ms ({figures[1]} writes)")
            self.check(step, gap <= LONGEST_GAP, f"the holder's writes stopped for {gap:.2f} s")

        step = "a holder that ends 1 s into the wait"
        command = (f"rm -f /tmp/holder.out; ppdev_holder {PORTS['0x378']} end-after 1000 >/tmp/holder.out 2>&1 & "
                   f"until grep -qs claimed /tmp/holder.out; do usleep 10000; done; read began _ </proc/uptime; "
                   f"lptctl set 0x66; echo \"lptctl $?\"; read ended _ </proc/uptime; "
                   f"echo \"lptctl took $began $ended\"; wait")
        status, output, writes, _ = self.guest.shell(step, command, timeout=30)
        self.check(step, "lptctl 0" in output, f"lptctl failed: {output}")
        took = next((float(line.split()[3]) - float(line.split()[2]) for line in output
                     if line.startswith("lptctl took ")), None)
        written = qemu.data_values(writes, "0x378")
        self.check(step, written == [0xA5, 0x66], f"data writes {written}: not lptctl's after the holder's last")
        # That lptctl waited for the holder is the order of the writes above; the clock says only that
        # it was done before its own wait ran out (when the shell saw "claimed" is late on a busy host).
        if self.check(step, took is not None and took < DEFAULT_WAIT, f"lptctl took {took} s"):
            self.figures.append(f"the holder ends after 1000 ms: lptctl done {took:.2f} s after its start")

    def second_port(self):
        step = "--port of the second port"
        self.expect(step, "--port 0x278 set 0x27", [], [0x27], port="0x278")
        self.expect(step, "--port /dev/parport1 get data", ["39"], [], port="0x278")
        self.expect(step, "--port 632 get data", ["39"], [], port="0x278")

    def listing(self):
        # From the kernel's lists alone: no port is claimed.
        run = self.lptctl("list", "list")
        self.check("list", (run.status, run.err, run.writes) == (0, [], []), f"{run}, writes {run.writes}")
        self.check("list", run.out == ["parport0 888 0x378 /dev/parport0", "parport1 632 0x278 /dev/parport1"],
                   f"{run.out}")

    def watch_first_line(self):
        step = "watch"
        _, status, _ = self.registers()
        pins = " ".join(f"{pin}={level(status, bit, inverted)}" for pin, bit, inverted in STATUS_PINS)
        run = self.lptctl(step, "watch --timeout 200ms")
        self.check(step, (run.status, run.err) == (0, []) and len(run.out) >= 1, f"{run}")
        if run.out:
            self.check(step, run.out[0].endswith(pins), f"the first line {run.out[0]!r} does not end in {pins!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lptctl", required=True, help="a static lptctl")
    parser.add_argument("--holder", required=True, help="the static ppdev_holder program")
    parser.add_argument("--work-dir", required=True, help="for the initramfs, the console log and the trace")
    parser.add_argument("--release", required=True, choices=sorted(qemu.DEBIAN_RELEASES),
                        help="the Debian release whose kernel the guest runs")
    arguments = parser.parse_args()
    cache = qemu.download_cache("LPTPANEL_QEMU_CACHE", "lptpanel-qemu")
    os.makedirs(cache, exist_ok=True)
    os.makedirs(arguments.work_dir, exist_ok=True)
    failures = []
    guest = None
    try:
        kernel_dir = qemu.fetch_kernel(cache, arguments.release)
        initramfs = os.path.join(arguments.work_dir, "initramfs.cpio")
        say("initramfs", f"busybox, {', '.join(MODULES)}, lptctl, ppdev_holder -> {initramfs}")
        build_initramfs(kernel_dir, arguments.lptctl, arguments.holder, initramfs)
        guest = qemu.boot(kernel_dir, initramfs, arguments.work_dir, 1)
        checks = Lptctl_Checks(guest)
        try:
            checks.start_drivers(without_ppdev_first=False)
            for check in (checks.listing, checks.round_trip_and_pins, checks.status_as_presented,
                          checks.control_register, checks.pulse, checks.second_port, checks.watch_first_line,
                          checks.users, checks.held_port):
                check()
        finally:
            failures += checks.failures
            say("figures", "\n  ".join(checks.figures))
    except Step_Failed as failure:
        print(f"FAILED: {failure}", flush=True)
        failures.append(str(failure))
    finally:
        if guest:
            guest.kill()
    if failures:
        print(f"FAILED: {len(failures)} check(s):\n  " + "\n  ".join(failures), flush=True)
        return 1
    say("done", "every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
