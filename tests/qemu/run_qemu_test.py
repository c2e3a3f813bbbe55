#!/usr/bin/env python3
"""The ppdev binding and the panel on the Linux kernel's own drivers (parport, parport_pc, ppdev),
in a QEMU guest with two emulated ISA parallel ports: at 0x378, IRQ 7 (parport0) and at 0x278,
IRQ 3 (parport1), both described to the guest by QEMU's ACPI tables.

QEMU's trace event memory_region_ops_write reports every write to the ports' registers from
outside the guest, each with its I/O address, so the test sees exactly what reached which port:
the data-register writes of each run must be the panel's (from tests/scenarios.txt) on
the port it chose, and apart from what the driver itself does on claim and release, nothing
else may be written, on that port or the other.

Steps: kernel (linux-image-amd64 of the Debian release given, downloaded with apt from that
release's package lists, kept in the cache and in the archive the release's Debian roots share,
or taken from there, and unpacked), initramfs (busybox, the three
modules, the guest programs), then three boots: one CPU for every check, two CPUs for the waits
for a port another program holds, and one CPU with the ports' interrupts off. Each step prints what it does; a failure names its step.
Exit status 0 only if every check holds.

Environment: LPTPANEL_QEMU_CACHE (download cache, default ${XDG_CACHE_HOME:-~/.cache}/lptpanel-qemu),
LPTPANEL_QEMU_ACCEL (kvm or tcg, default: kvm when /dev/kvm is usable, else tcg).
"""
import argparse
import fcntl
import glob
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci"))
import fresh_root  # noqa: E402
import scenarios  # noqa: E402
from guest_host import (DEBIAN_RELEASES, NO_SELF_TESTS, Check_List, Port_Trace, Release_Apt, Step_Failed,  # noqa: E402
                        accelerators, data_values, die_with_parent, download_cache, kvm_worked,
                        parallel_port_options, run, say)

KERNEL_META_PACKAGE = "linux-image-amd64"
MODULES = ("parport", "parport_pc", "ppdev")
BUSYBOX = "/bin/busybox"
DEVICE = "/dev/parport0"
# The emulated ports, as parport_pc numbers them, and the device of each.
PORTS = {"0x378": "/dev/parport0", "0x278": "/dev/parport1"}
PORT_IRQS = {"0x378": 7, "0x278": 3}
SETTINGS_HOME = "/tmp/config"    # the guest's XDG_CONFIG_HOME for the run on a settings file's port
SETTINGS_SCENARIO = "alle-ein-with-box-5-on"
CLAIM_TIMEOUT = 3.0          # s; how long lptpanel waits for a port another program holds
USER = "panel"               # the guest's ordinary user, uid and gid 1000
KVM_BOOT_LIMIT = 10          # s; a working KVM guest is up in one or two
TCG_BOOT_LIMIT = 90          # s
HANG_LIMIT = 15              # s; a guest_panel that must fail is killed after this, so the checks go on
READY_LIMIT = 60             # s for a program started in the background to say it is ready, on a loaded host
PANEL_OR_KILL = f"timeout -s KILL {HANG_LIMIT} guest_panel"
BACKGROUND_FD = {"holder": 3, "first": 4}  # the guest shell's end of each background program's stdin
HOLDER_PERIOD_MS = 50        # the holder writes this often while lptpanel waits
HOLDER_VALUES = (0x0F, 0xF0)  # what it writes, in turn
# s; what the holder may wait for a write while lptpanel waits. A holder lptpanel hindered would
# wait out its 3 s; an emulated guest on a busy host alone misses a few of its 50 ms periods.
LONGEST_GAP = 0.5
LETS_GO_AFTER_MS = 1500      # the holder ends or releases the port this far into lptpanel's wait
HOLDER_LAST, WAITER_FIRST = 0xA5, 0x3C  # the holder's last write before it lets go, a plain waiter's first
LOCKUP_LIMIT = 10            # s without an answer after the holder let go: the guest's kernel is locked up
# parport_pc's options for the ports without their interrupts. irq=none alone leaves the ports the
# firmware lists their interrupts; with io= the module takes only the ports given.
NO_IRQ_OPTIONS = "io=0x378,0x278 irq=none,none"
HANDOVER_RUNS = 3            # runs of each letting go on each guest
# What the kernel of each release does with a plain blocking claim (PPCLAIM with no time-out)
# asleep while the holder ends. The holder's exit hands the port over: parport_claim turns
# interrupts back on while it holds the port's cad_lock, the port's interrupt comes, and its
# handler spins on that lock on the same CPU. One CPU: every time; two: when the exit runs on
# the CPU that takes the port's interrupt.
# "locks up": the guest answers no more; "locks up a CPU": it answers, but the handover never ends.
PLAIN_CLAIM_AT_HOLDER_EXIT = {
    "bookworm": {1: {"locks up"}, 2: {"locks up", "locks up a CPU", "hands over"}},
    "trixie": {1: {"locks up"}, 2: {"locks up", "locks up a CPU", "hands over"}},
}



# ---- kernel: Debian's package, downloaded and unpacked, not installed ------------------------------

def modinfo_field(module_file, field):
    """A field of a module's .modinfo section, read straight from the file (no kmod needed)."""
    with open(module_file, "rb") as module:
        found = re.search(rb"\0" + field.encode() + rb"=([^\0]*)\0", module.read())
    return found.group(1).decode() if found else None


def resolve_kernel_package(apt):
    """The image package linux-image-amd64 of the release currently depends on, and its version."""
    shown = apt.show("kernel", KERNEL_META_PACKAGE)
    image = re.search(r"^Depends:.*?\b(linux-image-\S+) \(= (\S+)\)", shown, re.MULTILINE)
    if not image:
        raise Step_Failed("kernel", f"{KERNEL_META_PACKAGE} depends on no kernel image of a fixed version:\n{shown}")
    return image.group(1), image.group(2)


def download(apt, package, version, debs_dir):
    """apt-get download into the cache; returns the .deb's path."""
    os.makedirs(debs_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=debs_dir) as scratch:
        os.chmod(scratch, 0o755)  # apt's sandbox user writes here when it can
        apt.download("kernel", package, version, scratch)
        fetched = glob.glob(os.path.join(scratch, "*.deb"))
        if len(fetched) != 1:
            raise Step_Failed("kernel", f"apt-get download left {fetched}")
        deb = os.path.join(debs_dir, os.path.basename(fetched[0]))
        os.replace(fetched[0], deb)
    return deb


# Where a module lies below the package's modules folder for one kernel (lib/modules/<version>/ on
# Debian 12, usr/lib/modules/<version>/ on Debian 13: the package's own path is read, whichever).
MODULE_PATHS = {"parport": "kernel/drivers/parport/parport", "parport_pc": "kernel/drivers/parport/parport_pc",
                "ppdev": "kernel/drivers/char/ppdev"}


def unpack(deb, kernel_dir):
    """The kernel image and the three modules, out of the package's data archive."""
    # Unpacked beside the cache entry and moved in whole: a run beside this one sees all of it or none.
    partial = tempfile.mkdtemp(prefix=os.path.basename(kernel_dir) + ".", dir=os.path.dirname(kernel_dir))
    listing = subprocess.Popen(["dpkg-deb", "--contents", deb], stdout=subprocess.PIPE, text=True)
    members = []
    for line in listing.stdout:
        member = line.split()[-1] if line.strip() else ""
        if re.fullmatch(r"\./boot/vmlinuz-\S+", member) or any(
                re.fullmatch(rf"\./(?:usr/)?lib/modules/[^/]+/{re.escape(path)}\.ko(?:\.xz|\.zst)?", member)
                for path in MODULE_PATHS.values()):
            members.append(member)
    if listing.wait() != 0:
        raise Step_Failed("kernel", f"dpkg-deb --contents {deb} failed")
    data = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    tar = subprocess.run(["tar", "-x", "-C", partial, *members], stdin=data.stdout, capture_output=True, text=True)
    data.stdout.close()
    if data.wait() != 0 or tar.returncode != 0:
        raise Step_Failed("kernel", f"unpacking {deb}: {tar.stderr.strip()}")
    images = [os.path.join(partial, m) for m in members if "/boot/" in m]
    os.makedirs(os.path.join(partial, "modules"))
    for member in members:
        if "/boot/" in member:
            continue
        found = os.path.join(partial, member)
        name = os.path.basename(found)
        target = os.path.join(partial, "modules", name.split(".ko")[0] + ".ko")
        if name.endswith(".ko.xz"):
            import lzma
            with lzma.open(found) as packed, open(target, "wb") as plain:
                shutil.copyfileobj(packed, plain)
        elif name.endswith(".ko.zst"):
            run("kernel", ["zstd", "-q", "-d", found, "-o", target])
        else:
            os.replace(found, target)
    if len(images) != 1:
        raise Step_Failed("kernel", f"{deb} holds {len(images)} kernel images")
    os.replace(images[0], os.path.join(partial, "vmlinuz"))
    for unpacked in os.listdir(partial):
        if unpacked not in ("vmlinuz", "modules"):
            shutil.rmtree(os.path.join(partial, unpacked))
    for module in MODULES:
        path = os.path.join(partial, "modules", module + ".ko")
        if not os.path.exists(path):
            raise Step_Failed("kernel", f"{deb} has no module {module} (built in, or renamed?)")
        for needed in filter(None, (modinfo_field(path, "depends") or "").split(",")):
            if needed not in MODULES:
                raise Step_Failed("kernel", f"{module} needs module {needed}, which the test does not load")
    try:
        os.rename(partial, kernel_dir)
    except OSError:  # another run got there first
        shutil.rmtree(partial)


def fetch_kernel(cache_dir, release):
    """Returns the directory with vmlinuz and modules/*.ko of the release's current kernel, from the
    cache when it is there. The release's package lists are apt's own in the cache, whatever release
    the host runs."""
    release_dir = os.path.join(cache_dir, release)
    os.makedirs(release_dir, exist_ok=True)
    # Runs side by side (each guest's test) share the release's lists and kernel: one at a time
    # updates and fetches them, apt's lock would fail the others; they then find the kernel cached.
    with open(os.path.join(release_dir, "fetch.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return _fetch_kernel_alone(release_dir, release)


def _fetch_kernel_alone(release_dir, release):
    step = "kernel"
    apt = Release_Apt(release, os.path.join(release_dir, "apt"))
    attempts = ["as the package lists stand", "after apt-get update"]
    for attempt, how in enumerate(attempts):
        try:
            package, version = resolve_kernel_package(apt)
            kernel_dir = os.path.join(release_dir, f"{package}_{version}")
            if os.path.exists(os.path.join(kernel_dir, "vmlinuz")):
                say(step, f"{release}'s {KERNEL_META_PACKAGE} -> {package} {version}, unpacked in the cache {kernel_dir}")
                return kernel_dir
            debs_dir = os.path.join(release_dir, "debs")
            deb_name = f"{package}_{version.replace(':', '%3a')}_amd64.deb"
            deb = os.path.join(debs_dir, deb_name)
            # The release's roots (the booted system's has this kernel) keep their packages there.
            kept = os.path.join(fresh_root.apt_archives(release), deb_name)
            if os.path.exists(deb):
                say(step, f"{release}'s {KERNEL_META_PACKAGE} -> {package} {version}, package in the cache {deb}")
            elif os.path.exists(kept):
                say(step, f"{release}'s {KERNEL_META_PACKAGE} -> {package} {version}, package in the roots' archive {kept}")
                deb = kept
            else:
                say(step, f"{release}'s {KERNEL_META_PACKAGE} -> {package} {version}: apt-get download ({how})")
                deb = download(apt, package, version, debs_dir)
                for older in glob.glob(os.path.join(debs_dir, "*.deb")):
                    if older != deb:
                        try:
                            os.remove(older)
                        except FileNotFoundError:  # a run beside this one removed it
                            pass
                say(step, f"downloaded {deb} ({os.path.getsize(deb) // 1000000} MB)")
                os.makedirs(os.path.dirname(kept), exist_ok=True)
                fresh_root.keep_packages(debs_dir, release)
            say(step, f"unpacking the kernel image and {', '.join(MODULES)} into {kernel_dir}")
            unpack(deb, kernel_dir)
            return kernel_dir
        except Step_Failed as failure:
            if attempt + 1 == len(attempts):
                cached = sorted(glob.glob(os.path.join(release_dir, "linux-image-*", "vmlinuz")))
                if cached:
                    say(step, f"{failure}; using the cached {os.path.dirname(cached[-1])}")
                    return os.path.dirname(cached[-1])
                raise
            say(step, f"{failure}\n  -> apt-get update of {release}'s lists, then once more")
            try:
                apt.update(step)
            except Step_Failed as update_failure:
                say(step, str(update_failure))
    raise AssertionError("unreachable")


# ---- initramfs ---------------------------------------------------------------------------------------

GUEST_INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
stty -echo
# One command a line from the host; each answered by its exit status.
echo "@@ready $(uname -r)"
while IFS= read -r line; do
  eval "$line"
  echo "@@end $?"
done
poweroff -f
"""


class Cpio:
    """A newc archive, every entry owned by root."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 0

    def _entry(self, name, mode, content=b"", rdev=(0, 0)):
        self.inode += 1
        fields = [self.inode, mode, 0, 0, 1, 0, len(content), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
        self.data += b"070701" + b"".join(b"%08x" % field for field in fields) + name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4) + content
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, content, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, content)

    def char_device(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def dynamic_loader(program):
    """The ELF interpreter a program asks for, or None when it is static (the guest has no libraries)."""
    with open(program, "rb") as elf:
        image = elf.read()
    if image[:5] != b"\x7fELF\x02":
        raise Step_Failed("initramfs", f"{program} is not a 64-bit ELF program")
    phoff, = struct.unpack_from("<Q", image, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", image, 0x36)
    for header in range(phnum):
        kind, = struct.unpack_from("<I", image, phoff + header * phentsize)
        if kind == 3:  # PT_INTERP
            offset, = struct.unpack_from("<Q", image, phoff + header * phentsize + 8)
            return image[offset:image.index(b"\0", offset)].decode()
    return None


def build_initramfs(kernel_dir, guest_panel, holder, path):
    for program in (BUSYBOX, guest_panel, holder):
        loader = dynamic_loader(program)
        if loader:
            raise Step_Failed("initramfs", f"{program} needs {loader}; the guest runs static programs only"
                                           + (" (install busybox-static)" if program == BUSYBOX else ""))
    archive = Cpio()
    for directory in ("bin", "dev", "etc", "proc", "sys", "tmp", "modules"):
        archive.directory(directory)
    archive.file("etc/passwd", f"root:x:0:0::/:/bin/sh\n{USER}:x:1000:1000::/tmp:/bin/sh\n".encode())
    archive.file("etc/group", f"root:x:0:\n{USER}:x:1000:\n".encode())
    archive.char_device("dev/console", 5, 1)
    archive.file("init", GUEST_INIT.encode(), 0o755)
    for source, name in ((BUSYBOX, "busybox"), (guest_panel, "guest_panel"), (holder, "ppdev_holder")):
        with open(source, "rb") as program:
            archive.file(f"bin/{name}", program.read(), 0o755)
    for module in MODULES:
        with open(os.path.join(kernel_dir, "modules", module + ".ko"), "rb") as code:
            archive.file(f"modules/{module}.ko", code.read())
    with open(path, "wb") as image:
        image.write(archive.finish())


# ---- the guest ---------------------------------------------------------------------------------------

class No_Answer(Step_Failed):
    """The guest's shell did not answer in time: it is hung, and only a new boot goes on."""


class Guest:
    """A booted guest: a shell on its serial console, and the port's trace."""
    boots = 0

    def __init__(self, kernel_dir, initramfs, work_dir, accel, cpus):
        self.cpus = cpus
        Guest.boots += 1
        name = f"{Guest.boots}-{cpus}cpu"
        self.trace = Port_Trace(os.path.join(work_dir, f"port-trace-{name}.log"))
        self.console_path = os.path.join(work_dir, f"console-{name}.log")
        if os.path.exists(self.console_path):
            os.remove(self.console_path)
        self.command = [
            "qemu-system-x86_64", "-accel", accel, "-m", "256M", "-smp", str(cpus),
            "-nodefaults", "-no-user-config", "-display", "none", "-monitor", "none", "-no-reboot",
            "-serial", "stdio",
            "-kernel", os.path.join(kernel_dir, "vmlinuz"), "-initrd", initramfs,
            # No crypto self-tests: under TCG they are seconds of CPU that no check looks at.
            "-append", f"console=ttyS0 loglevel=4 panic=-1 mitigations=off {NO_SELF_TESTS}",
            # The port at 0x278 made first: 0x378 is parport0 as on a PC. Not the usual IRQ 5 for
            # the second: QEMU routes PCI interrupts, level-triggered, there, and the port's
            # interrupt would storm.
            *parallel_port_options([(port, PORT_IRQS[port]) for port in ("0x278", "0x378")], self.trace.path),
        ]
        self.console = open(self.console_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.lines = []
        self.pending = b""
        self.changed = threading.Condition()
        self.ended = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            with self.changed:
                if not chunk:
                    self.ended = True
                    self.changed.notify_all()
                    return
                self.pending += chunk.replace(b"\r", b"")
                while b"\n" in self.pending:
                    line, self.pending = self.pending.split(b"\n", 1)
                    text = line.decode(errors="replace")
                    self.console.write(text + "\n")
                    self.console.flush()
                    self.lines.append(text)
                self.changed.notify_all()

    def wait_for(self, pattern, timeout, since=0):
        """The index and match of the first console line from `since` on that matches, or None."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for index in range(since, len(self.lines)):
                    found = re.match(pattern, self.lines[index])
                    if found:
                        return index, found
                since = len(self.lines)
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    return None
                self.changed.wait(left)

    def shell(self, step, command, timeout=30):
        """Runs one shell command in the guest: (exit status, its output lines, port writes, seconds).
        The writes are all since the command before: a program left in the background may write
        between two commands, and those writes are its own, not noise."""
        with self.changed:
            since = len(self.lines)
        began = time.monotonic()
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()
        answer = self.wait_for(r"@@end (\d+)$", timeout, since)
        seconds = time.monotonic() - began
        if answer is None:
            raise No_Answer(step, f"no answer from the guest within {timeout} s to: {command}\n"
                                    f"console so far: {self.lines[since:][-20:]}")
        index, found = answer
        with self.changed:
            output = self.lines[since:index]
        return int(found.group(1)), output, self.trace.new_writes(), seconds

    def timed_shell(self, step, command, timeout=30):
        """shell(), the seconds being the command's by the guest's own clock: the host's add the
        serial line's round trip, which a busy host stretches. /proc/uptime counts in 10 ms."""
        status, output, writes, _ = self.shell(
            step, f"read began _ </proc/uptime; {command}; s=$?; read ended _ </proc/uptime; "
                  f"echo \"@@took $began $ended\"; (exit $s)", timeout)
        took = [line.split() for line in output if line.startswith("@@took ")]
        seconds = float(took[-1][2]) - float(took[-1][1]) if took else float("inf")
        return status, [line for line in output if not line.startswith("@@took ")], writes, seconds

    def kill(self):
        self.process.kill()
        self.stop()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"exit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.reader.join(timeout=5)
        self.console.close()


def boot(kernel_dir, initramfs, work_dir, cpus):
    step = f"boot, {cpus} CPU{'s' if cpus > 1 else ''}"
    accels = accelerators()
    # A TCG guest now and then dies while its kernel patches its own code at boot: twice.
    for accel in [accel for accel in accels for _ in range(2 if accel == "tcg" else 1)]:
        limit = KVM_BOOT_LIMIT if accel == "kvm" else TCG_BOOT_LIMIT
        say(step, f"qemu-system-x86_64 with {accel.upper()}, ISA parallel ports at "
                  f"{' and '.join(f'{port} IRQ {irq}' for port, irq in PORT_IRQS.items())} "
                  f"on null chardevs, tracing memory_region_ops_write; waiting up to {limit} s for the guest's shell")
        began = time.monotonic()
        guest = Guest(kernel_dir, initramfs, work_dir, accel, cpus)
        ready = guest.wait_for(r"@@ready (\S+)", limit)
        if accel == "kvm":
            kvm_worked(bool(ready))
        if ready:
            guest.trace.new_writes()   # the firmware's, before the shell
            say(step, f"guest kernel {ready[1].group(1)} up after {time.monotonic() - began:.1f} s "
                      f"(console: {guest.console_path}, port trace: {guest.trace.path})")
            return guest
        guest.kill()
        tail = "\n  ".join(open(guest.console_path, encoding="utf-8").read().splitlines()[-15:])
        say(step, f"no shell after {limit} s with {accel.upper()}; the console's last lines:\n  {tail}")
    raise Step_Failed(step, f"the guest did not come up ({', '.join(accels)}); see above")


# ---- the checks --------------------------------------------------------------------------------------

class Checks(Check_List):
    def __init__(self, guest):
        super().__init__()
        self.guest = guest
        self.footprint = {}     # port -> what the driver writes on a claim and release by a program that writes nothing
        self.figures = []       # what the waits measured, for the summary

    def expect_success(self, step, command, timeout=30):
        status, output, writes, seconds = self.guest.shell(step, command, timeout)
        if status != 0:
            raise Step_Failed(step, f"'{command}' exited with {status}: {output}")
        return output, writes

    def load_modules(self, modules):
        for module in modules:
            self.expect_success(f"insmod {module}", f"insmod /modules/{module}.ko")

    def find_ports(self):
        """Each device drives its own port (a claim and release touches that port's registers alone),
        and the driver's footprint there, the same for every later claim and release."""
        step = "ports"
        for port, device in PORTS.items():
            output, writes = self.expect_success(step, f"ppdev_holder {device} read")
            if not writes or {w.port for w in writes} != {port}:
                raise Step_Failed(step, f"a claim and release of {device} wrote {writes}, not the port at {port} alone")
            self.footprint[port] = writes
            say(step, f"{device} is the port at {port}; a claim and release by a program that writes nothing: "
                      f"{writes}; it reads {output}")

    def data_register(self, step, port="0x378"):
        """The data register's value as another program reads it back, checking the driver's footprint."""
        output, writes = self.expect_success(step, f"ppdev_holder {PORTS[port]} read")
        values = [line for line in output if line.startswith("data ")]
        self.check(step, writes == self.footprint[port],
                   f"claim and release wrote {writes}, before {self.footprint[port]}")
        return int(values[0].split()[1]) if values else None

    def split_run(self, step, writes, port="0x378"):
        """The data values a program wrote to the port, after checking that the other port saw no write
        and that every other write is the driver's: around the data writes, the same as a program
        that writes nothing sees."""
        elsewhere = [w for w in writes if w.port != port]
        self.check(step, not elsewhere, f"another port than {port} was written: {elsewhere}")
        writes = [w for w in writes if w.port == port]
        footprint = self.footprint[port]
        data = [i for i, w in enumerate(writes) if w.register == 0]
        if not data:
            self.check(step, writes == footprint, f"writes {writes}, the driver's alone are {footprint}")
            return []
        first, last = data[0], data[-1]
        inside = [w for w in writes[first:last + 1] if w.register != 0]
        self.check(step, not inside, f"the program wrote other registers between its data writes: {inside}")
        around = writes[:first] + writes[last + 1:]
        self.check(step, around == footprint,
                   f"around the data writes came {around}; claim and release alone give {footprint}")
        return [w.value for w in writes[first:last + 1] if w.register == 0]

    def expect_failure(self, step, command, at_least=0.0):
        """A guest_panel run that must fail clearly and soon (but not before at_least seconds),
        writing nothing to any port."""
        status, output, writes, seconds = self.guest.timed_shell(step, command, timeout=30)
        errors = [line for line in output if line.startswith("lptpanel: ")]
        say(step, f"exit {status} after {seconds:.1f} s: {' | '.join(output) or 'no output'}")
        self.check(step, status == 1, f"exit status {status}, not 1")
        self.check(step, len(errors) == 1, f"wanted one 'lptpanel: <message>' line, got {output}")
        self.check(step, at_least <= seconds < 8, f"took {seconds:.1f} s")
        self.check(step, writes == [], f"the port was written: {writes}")
        return errors[0] if errors else ""

    def start_drivers(self, without_ppdev_first, parport_pc_options=""):
        """parport and parport_pc, each port found at its address and with its interrupt (the
        handover faults need it) or, with options, without; then ppdev, and first the panel
        without ppdev where asked."""
        self.load_modules(["parport"])
        self.expect_success("insmod parport_pc", f"insmod /modules/parport_pc.ko {parport_pc_options}")
        output, _ = self.expect_success("parport_pc", "dmesg | grep -i parport; "
                                        "grep . /proc/sys/dev/parport/parport*/base-addr "
                                        "/proc/sys/dev/parport/parport*/irq")
        say("parport_pc", " | ".join(output))
        for port, device in PORTS.items():
            proc = f"/proc/sys/dev/parport/{os.path.basename(device)}"
            if not any(line.startswith(f"{proc}/base-addr:{int(port, 16)}\t") for line in output):
                raise Step_Failed("parport_pc", f"parport_pc did not find the port at {port} as {device}")
            irq = -1 if parport_pc_options else PORT_IRQS[port]
            if f"{proc}/irq:{irq}" not in output:
                raise Step_Failed("parport_pc", f"the port at {port} has not IRQ {irq}")

        if without_ppdev_first:
            self.expect_success("ppdev not loaded", "! ls /dev/parport* 2>/dev/null")
            message = self.expect_failure("ppdev not loaded", PANEL_OR_KILL)
            self.check("ppdev not loaded", "ppdev" in message, f"the message does not name ppdev: {message}")

        self.load_modules(["ppdev"])
        output, _ = self.expect_success("ppdev", f"ls -l {' '.join(PORTS.values())}")
        say("ppdev", " | ".join(output))
        self.find_ports()

    def run_all(self, table):

        # Every scenario of the table, plus start-up alone: the data writes, value for value.
        for scenario in [scenarios.Scenario("start-up", [], [])] + table:
            step = f"scenario {scenario.name}"
            command = " ".join(["guest_panel"] + scenario.steps)
            output, writes = self.expect_success(step, command)
            written = self.split_run(step, writes)
            expected = scenario.run_writes()
            if self.check(step, written == expected, f"data writes {written}\n   expected {expected}"):
                say(step, f"{len(written)} data writes as expected, ending with {written[-1]}")
            level = self.data_register(step + ", afterwards")
            self.check(step, level == expected[-1],
                       f"after the program ended the data register reads {level}, not {expected[-1]}")

        self.chosen_port(table)

        # The device node is root's alone here (no udev gives it to a group).
        message = self.expect_failure("unprivileged user",
                                      f"su -s /bin/sh -c '{PANEL_OR_KILL} box1' {USER}")
        self.check("unprivileged user", DEVICE in message, f"the message does not name {DEVICE}: {message}")

        # The kernel names the port's holder: lptpanel waits for it without claiming, whether or not
        # the holder has it exclusively (PPEXCL), and says it is busy at the end.
        for step, mode in (("claimed by another program", "hold"), ("claimed exclusively by another program",
                                                                     "hold-excl")):
            self.claimed_by_other_program(step, mode, ["busy", "another program", f"{CLAIM_TIMEOUT:g} s"])
        self.second_instance(table)
        self.claim_stopped_and_continued()

    def chosen_port(self, table):
        """--port by address and by device: every scenario on the port at 0x278, none of it at 0x378;
        --port at an address with no port: the ports there are, and the --port for each."""
        before = self.data_register("port at 0x378, before")
        for choice in ("--port 0x278", "--port /dev/parport1"):
            for scenario in [scenarios.Scenario("start-up", [], [])] + table:
                step = f"{choice}, scenario {scenario.name}"
                output, writes = self.expect_success(step, " ".join(["guest_panel", choice] + scenario.steps))
                written = self.split_run(step, writes, "0x278")
                expected = scenario.run_writes()
                self.check(step, written == expected, f"data writes {written}\n   expected {expected}")
                level = self.data_register(step + ", afterwards", "0x278")
                self.check(step, level == expected[-1],
                           f"after the program ended the data register reads {level}, not {expected[-1]}")
            say(choice, f"{len(table) + 1} runs, each write for write on the port at 0x278 and none at 0x378")
        self.settings_file_port(table)
        after = self.data_register("port at 0x378, afterwards")
        self.check("port at 0x378, afterwards", after == before, f"its data register reads {after}, before {before}")

        step = "--port at an address without a port"
        message = self.expect_failure(step, f"{PANEL_OR_KILL} --port 0x3bc box1")
        missing = [word for word in ["No parallel port at 956 (0x3BC): ", "lptpanel --port 0x378",
                                     "lptpanel --port 0x278", "lptpanel --simulate"] if word not in message]
        self.check(step, not missing, f"the message lacks {missing}: {message}")
        self.check(step, "modprobe" not in message, f"the message tells to load drivers that are loaded: {message}")

    def settings_file_port(self, table):
        """The port a settings file names, without --port: a run on the port at 0x278, none of it at 0x378."""
        scenario = next(s for s in table if s.name == SETTINGS_SCENARIO)
        step = f"settings file port=0x278, scenario {scenario.name}"
        self.expect_success(step, f"mkdir -p {SETTINGS_HOME}/lptpanel && "
                                  f"printf '[lptpanel]\\nport=0x278\\n' >{SETTINGS_HOME}/lptpanel/lptpanel.conf")
        _, writes = self.expect_success(step, " ".join([f"XDG_CONFIG_HOME={SETTINGS_HOME} guest_panel"]
                                                       + scenario.steps))
        self.expect_success(step, f"rm -r {SETTINGS_HOME}")
        written = self.split_run(step, writes, "0x278")
        expected = scenario.run_writes()
        if self.check(step, written == expected, f"data writes {written}\n   expected {expected}"):
            say(step, f"{len(written)} data writes on the port at 0x278, none at 0x378")

    def claim_stopped_and_continued(self):
        """A stop and continue (Ctrl+Z, fg) during the wait for a port another program holds: the
        wait must go on until the deadline."""
        # In a shell of its own, which ends with the panel: the guest's shell keeps no stopped job.
        # The stop comes once the panel waits: it opens the device at its first write, then waits.
        stop_and_continue = ("sh -c 'guest_panel & panel=$!; "
                             "for i in $(seq 500); do ls -l /proc/$panel/fd 2>/dev/null | grep -q parport0 && break; "
                             "usleep 20000; done; "
                             "kill -STOP $panel; usleep 300000; kill -CONT $panel; wait $panel'")
        step = "claim stopped and continued, the holder keeps the port"
        self.start_in_background(step, "holder", f"ppdev_holder {DEVICE} hold", "claimed")
        message = self.expect_failure(step, stop_and_continue, at_least=CLAIM_TIMEOUT - 0.3)
        self.check(step, "busy" in message and "3 s" in message, f"not the busy message: {message}")
        output, _ = self.finish_in_background(step, "holder")
        self.check(step, output[-1:] == ["exit 0"], f"the holder ended with {output}")

    def start_in_background(self, step, name, command, ready_word):
        """Starts command in the guest, its stdin a fifo the guest's shell holds open, and waits until
        it prints ready_word; returns the port writes so far."""
        fd = BACKGROUND_FD[name]
        # The command may write before the shell that starts it answers: those writes count too.
        _, started = self.expect_success(step, f"mkfifo /tmp/{name}.in; ({command} </tmp/{name}.in >/tmp/{name}.out 2>&1;"
                                               f" echo \"exit $?\" >>/tmp/{name}.out) & exec {fd}>/tmp/{name}.in")
        # The wait's own status, not cat's: a command not ready by the deadline fails the step here,
        # rather than leaving its writes to the steps after it.
        status, output, writes, _ = self.guest.shell(step, f"timeout {READY_LIMIT} sh -c 'until grep -q {ready_word} "
                                                     f"/tmp/{name}.out; do usleep 20000; done'; ready=$?; "
                                                     f"cat /tmp/{name}.out; [ $ready = 0 ]",
                                                     timeout=READY_LIMIT + 30)
        if status != 0:
            raise Step_Failed(step, f"'{command}' did not get to '{ready_word}': {output}")
        return started + writes

    def finish_in_background(self, step, name):
        """Lets the background command go on (a line on its stdin) and returns its output lines."""
        fd = BACKGROUND_FD[name]
        status, output, writes, _ = self.guest.shell(step, f"echo go >&{fd}; exec {fd}>&-; wait; cat /tmp/{name}.out; "
                                                     f"rm /tmp/{name}.in /tmp/{name}.out")
        return output, writes

    def claimed_by_other_program(self, step, mode, words):
        claim = self.start_in_background(step, "holder", f"ppdev_holder {DEVICE} {mode}", "claimed")
        message = self.expect_failure(step, PANEL_OR_KILL)
        missing = [word for word in [DEVICE] + words if word not in message]
        self.check(step, not missing, f"the message lacks {missing}: {message}")
        output, release = self.finish_in_background(step, "holder")
        self.check(step, output[-1:] == ["exit 0"], f"the holder ended with {output}")
        say("driver", f"on claim: {claim or 'no writes'}; on release: {release or 'no writes'}")
        _, writes = self.expect_success(step + ", once released", "guest_panel")
        self.check(step, self.split_run(step, writes) == [255], "the port did not work again once released")

    def second_instance(self, table):
        step = "second instance"
        scenario = next(s for s in table if s.steps == ["box3", "box1"])
        first = f"guest_panel {scenario.steps[0]} pause {scenario.steps[1]}"
        writes = self.start_in_background(step, "first", first, "paused")
        self.expect_failure(step, f"{PANEL_OR_KILL} box8")
        output, later = self.finish_in_background(step, "first")
        self.check(step, output[-1:] == ["exit 0"], f"the first instance ended with {output}")
        written = self.split_run(step, writes + later)
        expected = scenario.run_writes()
        if self.check(step, written == expected, f"the first instance's data writes {written}\n   "
                                                 f"expected {expected}"):
            say(step, f"the first instance's {len(written)} data writes all reached the port")

    # ---- waiting for a port another program holds -------------------------------------------------

    def wait_while_holder_writes(self):
        """lptpanel waits its time for a port whose holder writes all along, and gives up: the
        holder's writes go on meanwhile (none waits long in the kernel behind lptpanel's wait)."""
        step = f"lptpanel waits while the holder writes every {HOLDER_PERIOD_MS} ms"
        self.start_in_background(step, "holder", f"ppdev_holder {DEVICE} write-every {HOLDER_PERIOD_MS}", "claimed")
        status, output, writes, seconds = self.guest.timed_shell(step, PANEL_OR_KILL, timeout=30)
        message = next((line for line in output if line.startswith("lptpanel: ")), "")
        say(step, f"exit {status} after {seconds:.1f} s: {message}")
        self.check(step, status == 1 and "busy" in message and f"{CLAIM_TIMEOUT:g} s" in message,
                   f"not the busy message: exit {status}, {output}")
        # The guest's clock runs on while a busy host starves its CPU, so the program's start and end
        # can add a second or more to its 3 s; only a second wait's worth shows a wait too long.
        self.check(step, CLAIM_TIMEOUT - 0.2 <= seconds < 2 * CLAIM_TIMEOUT, f"gave up after {seconds:.1f} s")
        foreign = [w for w in writes if w.register == 0 and w.value not in HOLDER_VALUES]
        self.check(step, not foreign, f"data writes that are not the holder's: {foreign}")
        output, _ = self.finish_in_background(step, "holder")
        figures = next((line.split() for line in output if line.startswith("writes ")), None)
        if self.check(step, figures is not None and output[-1:] == ["exit 0"], f"the holder ended with {output}"):
            count, gap = int(figures[1]), int(figures[3]) / 1000
            self.figures.append(f"{self.guest.cpus} CPU: holder's longest gap {gap * 1000:.0f} ms "
                                f"({count} writes), busy after {seconds:.2f} s")
            say(step, f"the holder wrote {count} times, its longest gap {gap * 1000:.0f} ms")
            self.check(step, gap <= LONGEST_GAP, f"the holder's writes stopped for {gap:.2f} s")

    def holder_lets_go(self, scenario, how, run_number):
        """The holder lets go 1.5 s into lptpanel's wait, by ending or by releasing the port (and
        ending only later): lptpanel gets the port, writes 255 after the holder's last write, then
        its clicks, within its 3 s."""
        ends = how == "end-after"
        step = f"the holder {'ends' if ends else 'releases'} {LETS_GO_AFTER_MS} ms into the wait, run {run_number}"
        # The holder's output of the run before removed first: lptpanel must start after this holder's claim.
        command = (f"rm -f /tmp/holder.out; ppdev_holder {DEVICE} {how} {LETS_GO_AFTER_MS} >/tmp/holder.out 2>&1 & "
                   f"until grep -qs claimed /tmp/holder.out; do usleep 10000; done; read began _ </proc/uptime; "
                   f"guest_panel {' '.join(scenario.steps)}; echo \"panel $?\"; read ended _ </proc/uptime; "
                   f"echo \"panel took $began $ended\"; cat /tmp/holder.out; wait; echo 'holder done'; "
                   f"cat /tmp/holder.out")
        status, output, writes, _ = self.guest.shell(step, command, timeout=2 * LETS_GO_AFTER_MS / 1000 + LOCKUP_LIMIT)
        self.check(step, "panel 0" in output, f"lptpanel failed: {output}")
        took = next((float(line.split()[3]) - float(line.split()[2]) for line in output
                     if line.startswith("panel took ")), None)
        done = output.index("holder done") if "holder done" in output else len(output)
        holder = output[output.index("claimed"):done] if "claimed" in output[:done] else output[:done]
        if ends:
            self.check(step, holder == ["claimed"], f"the holder said {holder} by the time lptpanel ended")
        else:
            # lptpanel had the port from the release while the holder still had the device open: it
            # says "ended" just before it closes the device. Its "released" may come after lptpanel's
            # end, which the release woke; so the whole of what it said is read once it is done.
            self.check(step, holder[:1] == ["claimed"] and "ended" not in holder,
                       f"the holder said {holder} by the time lptpanel ended")
            self.check(step, output[done + 1:] == ["claimed", "released", "ended"],
                       f"the holder said {output[done + 1:]} in all")
        written = data_values(writes, "0x378")
        expected = [HOLDER_LAST] + scenario.run_writes()
        self.check(step, written == expected, f"data writes {written}\n   expected {expected}")
        self.check(step, not [w for w in writes if w.port != "0x378"], "the other port was written")
        if self.check(step, took is not None and took < CLAIM_TIMEOUT, f"lptpanel took {took} s"):
            self.figures.append(f"{self.guest.cpus} CPU: the holder {'ends' if ends else 'releases'} after "
                                f"{LETS_GO_AFTER_MS} ms: lptpanel done {took:.2f} s after its start")
            say(step, f"lptpanel's {len(expected) - 1} writes after the holder's last one, "
                      f"done {took:.2f} s after its start")

    def plain_claim_at_holder_exit(self, expected, runs, label=""):
        """Another program's plain claim, sleeping in PPCLAIM while the holder ends: the kernel hands
        the port over inside the holder's exit, or locks up there. What this kernel does is the
        table's; a lock-up ends this boot (the guest is killed)."""
        outcomes = []
        for run_number in range(1, runs + 1):
            step = f"a plain blocking claim while the holder ends, run {run_number}"
            # The waiter in the background: a guest that still answers tells a stuck handover from a dead CPU.
            # The holder's output of the run before is removed first: the waiter must start after this
            # holder's claim (or it claims first, and the holder's claim sleeps holding ppdev's lock).
            command = (f"rm -f /tmp/holder.out /tmp/waiter.out; ppdev_holder {DEVICE} end-after {LETS_GO_AFTER_MS} "
                       f">/tmp/holder.out 2>&1 & "
                       f"until grep -qs claimed /tmp/holder.out; do usleep 10000; done; "
                       f"(ppdev_holder {DEVICE} claim-blocking; echo \"waiter $?\") >/tmp/waiter.out 2>&1 & "
                       f"for i in $(seq {LETS_GO_AFTER_MS // 100 + 20}); do grep -qs waiter /tmp/waiter.out && break; "
                       f"usleep 100000; done; cat /tmp/waiter.out")
            try:
                status, output, writes, seconds = self.guest.shell(step, command,
                                                                   timeout=LETS_GO_AFTER_MS / 1000 + LOCKUP_LIMIT)
            except No_Answer:
                outcomes.append("locks up")
                say(step, f"no answer {LOCKUP_LIMIT} s after the holder's end: the kernel is locked up")
                break
            written = data_values(writes, "0x378")
            if "waiter 0" not in output:
                # Late, or never: 5 s more, then who holds the port and where the programs sleep.
                try:
                    _, output, more, _ = self.guest.shell(
                        step, "for i in $(seq 50); do grep -q waiter /tmp/waiter.out && break; usleep 100000; done; "
                              "cat /tmp/waiter.out /proc/sys/dev/parport/parport0/devices/active; "
                              "for p in $(pidof ppdev_holder); do echo \"$p $(cut -d' ' -f3 /proc/$p/stat) "
                              "$(cat /proc/$p/wchan)\"; done; dmesg | tail -3", timeout=LOCKUP_LIMIT)
                    written += data_values(more, "0x378")
                except No_Answer:
                    output = ["(no answer: locked up since)"]
                if "waiter 0" not in output:
                    outcomes.append("locks up a CPU")
                    say(step, f"the guest answers, but the waiter has not got the port 7 s after the holder's end: "
                              f"{' | '.join(output)}")
                    break
                say(step, f"the waiter got the port late, 2 to 7 s after the holder's end: {' | '.join(output)}")
            self.check(step, written == [HOLDER_LAST, WAITER_FIRST], f"the port saw {written}")
            outcomes.append("hands over")
            say(step, "handed over: the waiter got the port and wrote")
        step = "a plain blocking claim while the holder ends" + label
        self.figures.append(f"{self.guest.cpus} CPU: plain blocking claim at the holder's exit{label}: "
                            f"{', '.join(outcomes)}")
        self.check(step, set(outcomes) <= expected,
                   f"this kernel {', '.join(outcomes)}; expected: {' or '.join(sorted(expected))}")

    def holder_ends_while_plain_claim_sleeps(self):
        """lptpanel holds the port and ends while another program's plain claim sleeps: that claim
        keeps ppdev's lock, so lptpanel's release waits in the kernel, where not even SIGKILL ends
        it, until that program is ended; then lptpanel ends, having written nothing more. (The
        ended claim stays on the port's wait list until its file is closed, and lptpanel's release
        may hand it the port: with the port's interrupt, the lock-up of the plain claim's case.)"""
        step = "lptpanel ends while another program's plain claim sleeps"
        fd = BACKGROUND_FD["first"]
        self.start_in_background(step, "first", "guest_panel box1 pause", "paused")
        # Each step waits, up to a deadline, for the state it leads to: the waiter asleep in its
        # claim (S), then lptpanel in the kernel in its release (D).
        waiter_state = "cut -d' ' -f3 /proc/$(pidof ppdev_holder)/stat 2>/dev/null"
        self.expect_success(step, f"(ppdev_holder {DEVICE} claim-blocking; echo \"waiter $?\") >/tmp/waiter.out 2>&1 & "
                                  f"for i in $(seq {READY_LIMIT * 20}); do [ \"$({waiter_state})\" = S ] && break; "
                                  f"usleep 50000; done", timeout=READY_LIMIT + 30)
        state = "cut -d' ' -f3 /proc/$(pidof guest_panel)/stat"
        _, states, later, _ = self.guest.shell(step, f"echo go >&{fd}; for i in $(seq {READY_LIMIT * 20}); do "
                                                     f"[ \"$({state})\" = D ] && break; usleep 50000; done; {state}; "
                                                     # that it stays there takes a time to show
                                                     f"kill -9 $(pidof guest_panel); usleep 500000; {state}",
                                                     timeout=READY_LIMIT + 30)
        self.check(step, states == ["D", "D"],
                   f"lptpanel's state at its end and after SIGKILL: {states}, not D (in the kernel) both times")
        _, output, last, _ = self.guest.shell(step, f"kill $(pidof ppdev_holder); exec {fd}>&-; wait; "
                                                    f"cat /tmp/first.out; rm /tmp/waiter.out /tmp/first.in /tmp/first.out")
        self.check(step, output[-1:] == ["exit 137"], f"lptpanel did not end by the SIGKILL once free: {output}")
        data = [w for w in later + last if w.register == 0]
        self.check(step, not data, f"data writes while lptpanel ended: {data}")
        say(step, f"lptpanel's state at its end and after SIGKILL: {', '.join(states)}; it ended ({output[-1:]}) "
                  f"once the other program's claim was ended")

    def waiting(self, table, runs):
        """The waits of lptpanel for a held port, on this guest's CPUs."""
        scenario = next(s for s in table if s.steps == ["box3", "box1"])
        self.wait_while_holder_writes()
        for run_number in range(1, runs + 1):
            for how in ("end-after", "release-after"):
                self.holder_lets_go(scenario, how, run_number)



def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--guest-panel", required=True, help="the static guest_panel program")
    parser.add_argument("--holder", required=True, help="the static ppdev_holder program")
    parser.add_argument("--work-dir", required=True, help="for the initramfs, the console logs and the traces")
    parser.add_argument("--release", required=True, choices=sorted(DEBIAN_RELEASES),
                        help="the Debian release whose kernel the guest runs")
    arguments = parser.parse_args()
    cache = download_cache("LPTPANEL_QEMU_CACHE", "lptpanel-qemu")
    os.makedirs(cache, exist_ok=True)
    os.makedirs(arguments.work_dir, exist_ok=True)
    table = scenarios.load()

    failures, figures = [], []
    try:
        kernel_dir = fetch_kernel(cache, arguments.release)
        initramfs = os.path.join(arguments.work_dir, "initramfs.cpio")
        say("initramfs", f"busybox, {', '.join(MODULES)}, guest_panel, ppdev_holder -> {initramfs}")
        build_initramfs(kernel_dir, arguments.guest_panel, arguments.holder, initramfs)
    except Step_Failed as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    # Every check on one CPU; the waits for a held port on two CPUs too. A plain blocking claim at
    # the holder's exit comes last on each: where the kernel locks up, the guest is gone. Then,
    # without the ports' interrupts, that claim is handed the port: the way around it.
    for boot_number, (cpus, parport_pc_options) in enumerate(((1, ""), (2, ""), (1, NO_IRQ_OPTIONS))):
        guest = None
        try:
            guest = boot(kernel_dir, initramfs, arguments.work_dir, cpus)
            checks = Checks(guest)
            try:
                first = boot_number == 0
                checks.start_drivers(without_ppdev_first=first, parport_pc_options=parport_pc_options)
                if first:
                    checks.run_all(table)
                if parport_pc_options:
                    # Where ending the sleeping claim hands the port to its stale entry: safe here.
                    checks.holder_ends_while_plain_claim_sleeps()
                    checks.plain_claim_at_holder_exit({"hands over"}, HANDOVER_RUNS, f", {parport_pc_options}")
                    continue
                checks.waiting(table, HANDOVER_RUNS)
                checks.plain_claim_at_holder_exit(PLAIN_CLAIM_AT_HOLDER_EXIT[arguments.release][cpus], HANDOVER_RUNS)
            finally:
                failures += checks.failures
                figures += checks.figures
        except Step_Failed as failure:
            print(f"FAILED: {failure}", flush=True)
            failures.append(str(failure))
        finally:
            if guest:
                guest.kill()
    say("figures", f"{arguments.release}'s kernel {os.path.basename(kernel_dir)}\n  " + "\n  ".join(figures))
    if failures:
        print(f"FAILED: {len(failures)} check(s):\n  " + "\n  ".join(failures), flush=True)
        return 1
    say("done", "every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
