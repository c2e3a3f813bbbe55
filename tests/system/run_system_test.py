#!/usr/bin/env python3
"""lptpanel as a user gets it: the Debian package installed with apt on a Debian system (12 or 13,
the release's own kernel, systemd and udev) that boots in QEMU, on the emulated ISA parallel port
at 0x378, IRQ 7, and on a second one at 0x278 (given IRQ 7 too, which parport_pc finds taken, so
it polls that port), chosen with --port.

Steps: a root of the release (lptctl's, from mmdebstrap: kernel, systemd, udev; with Xvfb,
xdotool and python3-xlib added by apt; cached outside the tree, keyed by the release and what goes
into it); the package installed into
a copy of it with apt-get, which brings the package's own dependencies; a member of lp and a user
outside it; the checks as a systemd unit started at boot; an ext4 image (mke2fs -d); boot with
the root's own kernel and initrd. The guest reports on its second serial line and marks each
step, so every write in QEMU's trace of the ports is given to its step.
Each step prints what it does; a failure names its step. Exit status 0 only if every check holds.

Environment: LPTPANEL_SYSTEM_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/lptpanel-system),
LPTPANEL_QEMU_ACCEL (kvm or tcg, default: kvm when /dev/kvm is usable, else tcg),
LPTPANEL_SYSTEM_CPUS (the guest's CPUs, to compare: default 2, lptctl's 1).
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci"))
import fresh_root  # noqa: E402
from debian_tools import FRESH_MACHINE  # noqa: E402
import scenarios  # noqa: E402
from guest_host import (DEBIAN_RELEASES, Check_List, Port_Trace, Step_Failed, accelerators,  # noqa: E402
                        NO_SELF_TESTS, cpu_seconds, data_values, die_with_parent, download_cache, kvm_worked,
                        parallel_port_options, run, say)

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
# The booted systems' roots. lptctl's is a server's: the release's kernel, systemd and udev, no
# X, no Python, a German user's locale (run_lptctl_system_test.py). The panel's is that root with
# Xvfb, xdotool, python3-xlib and a session bus added, so that each release's kernel is set up
# once for both.
# passwd for useradd: a root of Debian 12's apt variant has it, one of Debian 13's does not.
SERVER_PACKAGES = ("linux-image-amd64", "systemd-sysv", "udev", "kmod", "passwd", "locales")
# dbus-daemon: the private session bus (dbus-run-session) on which the panel serves lptctl.
DESKTOP_PACKAGES = ("xvfb", "xdotool", "python3-xlib", "dbus-daemon")


# The guests' initramfs holds what finds and mounts their root, a virtio disk with ext4, instead
# of Debian's "most" drivers: a tenth of the size, so it is made and booted in seconds under TCG.
# (initramfs-tools' drop-in folders: its conffile /etc/initramfs-tools/modules stays the package's.)
SMALL_INITRAMFS = r"""
mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d"
echo MODULES=list >"$1/etc/initramfs-tools/conf.d/lptpanel-guest.conf"
printf '%s\n' virtio_pci virtio_blk ext4 crc32c_generic >"$1/usr/share/initramfs-tools/modules.d/lptpanel-guest.conf"
"""


def server_root(cache):
    """lptctl's root: fresh_root.tarball's arguments but the release. It is the fresh machine's
    root (made anyway, in the package roots' cache) with the system added."""
    return dict(label="system-lptctl", include=SERVER_PACKAGES, prepare=SMALL_INITRAMFS, cache=cache,
                base=FRESH_MACHINE)


def desktop_root(cache):
    """The panel's root, lptctl's with X added: fresh_root.tarball's arguments but the release."""
    return dict(label="system", include=DESKTOP_PACKAGES, base=server_root(cache), cache=cache)

MEMBER, OUTSIDER = "panelist", "outsider"
CHECKS_DIR = "/usr/local/lib/lptpanel-system"
# Rows of tests/scenarios.txt clicked through in the guest: a box, a box with another on, both
# group commands, a box after a group command (the busybox guest covers every row).
GUEST_SCENARIOS = ("box-1-with-box-3-on", "alle-aus-from-all-on", "box-after-alle-ein")
SECOND_INSTANCE = "box-1-with-box-3-on"   # its first click before the second starts, its second after
HANDOVER = "box-1-alone"    # clicked by the lptpanel that gets the port when its holder ends
HOME_PORT, OTHER_PORT = "0x378", "0x278"   # parport0, lptpanel's own; parport1
DEVICES = {HOME_PORT: "/dev/parport0", OTHER_PORT: "/dev/parport1"}
# The IRQs parport_pc uses, as parportN/irq reads: 7 for lptpanel's port (a handover's claim at
# the holder's exit is where a kernel may lock up, and only with the port's interrupt), none
# (-1) for the second, whose IRQ 7 is taken.
PORT_IRQS = {HOME_PORT: "7", OTHER_PORT: "-1"}
# Runs on the port at 0x278, chosen by address and by device: (report name, arguments, row).
CHOSEN_PORTS = (("port-0x278", ["--port", OTHER_PORT], "box-after-alle-ein"),
                ("port-dev-parport1", ["--port", DEVICES[OTHER_PORT]], "box-1-alone"))
NO_PORT = ["--port", "0x3bc"]   # an address where the guest has no port
# There, the message box offers "Use parport0 at 0x378", "Use parport1 at 0x278" and Close, the
# first the default: Tab goes on to parport1's button, space presses it.
OFFERED = {"keys": ["Tab", "space"], "scenario": "boxes-1-and-8", "device": DEVICES[OTHER_PORT]}
def service_step(name, do, arguments=(), writes=(), answer=None, port=HOME_PORT, user=MEMBER, shows=None):
    """A step of the service's script: do is "lptctl" (run by user with the arguments), "click" (on
    the control named) or "close" (the panel's window). writes: its data writes on port, and none
    on the other; answer: lptctl's (status, output, error), None where the host judges it alone;
    shows: the data byte the panel's boxes then show (box k checked where D(k-1) is low)."""
    return {"name": name, "do": do, "arguments": list(arguments), "writes": list(writes), "answer": answer,
            "port": port, "user": user,
            "checked": None if shows is None else [k for k in range(1, 9) if not shows >> (k - 1) & 1]}


# lptctl through the member's panel on /dev/parport0, on the panel's session bus. A script's byte
# is one write and the boxes follow it: box 1's click then goes from it (14, eight times).
SERVICE_SCRIPT = (
    service_step("set", "lptctl", ["set", "0x0F"], [0x0F], (0, "", ""), shows=0x0F),
    service_step("get-set", "lptctl", ["get", "data"], [], (0, "15\n", "")),
    service_step("click", "click", ["box1"], [0x0E] * 8, shows=0x0E),
    service_step("get", "lptctl", ["get", "data"], [], (0, "14\n", "")),
    service_step("pulse", "lptctl", ["pulse", "0x01", "2ms"], [0x01, 0x0E], (0, "", "")),
    service_step("pins", "lptctl", ["set", "2=0", "9=1"], [0x8E], (0, "", ""), shows=0x8E),
    # The panel's port named by its device; another port is lptctl's own.
    service_step("device", "lptctl", ["--port", DEVICES[HOME_PORT], "get", "data"], [], (0, "142\n", "")),
    service_step("other-port", "lptctl", ["--port", OTHER_PORT, "set", "0x27"], [0x27], (0, "", ""), port=OTHER_PORT),
    # Another user reaches neither the member's bus nor the port.
    service_step("outsider", "lptctl", ["set", "0x44"], user=OUTSIDER),
    # Busy without the default wait of 3 s: the message is the same.
    service_step("no-panel", "lptctl", ["--no-panel", "--wait", "0", "set", "0x44"]),
    service_step("close", "close"),
    # The panel gone (its bus too): lptctl opens the port itself.
    service_step("own", "lptctl", ["set", "0x21"], [0x21], (0, "", "")),
)
UNIT = "lptpanel-system-checks.service"
# Under TCG every instruction the guest runs is the host's CPU: the guest's kernel skips what no
# check looks at. Its crypto self-tests and side-channel mitigations; and the drivers of QEMU's
# emulated devices that nothing here uses (udev would load them: the IDE and floppy controllers,
# the SMBus, the PC speaker, KVM and the AMD CPU's frequency driver for its CPU model). The root
# disk (virtio) and the parallel port's drivers are not among them.
GUEST_KERNEL_OPTIONS = (f"mitigations=off {NO_SELF_TESTS} modprobe.blacklist="
                        "ata_piix,ata_generic,pata_acpi,floppy,i2c_piix4,pcspkr,kvm_amd,kvm_intel,kvm,powernow_k8")
# Units masked in the guest, which no check uses: logins on the console and the first VT (the
# checks talk on ttyS1), the timers of a long-running machine, and logind (no one logs in; without
# a system bus it fails and is restarted four times, seconds of the boot).
IDLE_UNITS = ("serial-getty@ttyS0.service", "getty@tty1.service", "apt-daily.timer", "apt-daily-upgrade.timer",
              "dpkg-db-backup.timer", "fstrim.timer", "systemd-tmpfiles-clean.timer", "systemd-pstore.service",
              "systemd-logind.service")
# systemd's generators but fstab's, whose inputs the guest has not (encrypted, verity or GPT disks,
# hibernation, init scripts, rc.local, kernel options of theirs): each is a program run at boot.
KEPT_GENERATORS = ("systemd-fstab-generator",)
# s from power-on to the guest's last report: under TCG on two busy host cores the panel's guest
# has run over 400 s; a guest that hangs once its checks run is found sooner (SILENCE_LIMIT).
KVM_LIMIT, TCG_LIMIT = 120, 900
# The guest's CPUs, unless LPTPANEL_SYSTEM_CPUS says (to compare). No check of a booted system is
# about two (tests/qemu boots its guests with one and two for the waits on a held port). Under
# TCG on two busy host cores the panel's guest took about as much CPU with one as with two and
# ran a third longer: two let the X server, the panel and the checks run side by side. lptctl's
# guest, with little to run side by side, took a tenth less CPU with one (run_lptctl_system_test.py).
GUEST_CPUS = 2
WRITES_LIMIT = 20                 # s for a run's writes to reach the port once clicked
SILENCE_LIMIT = 90                # s without a line from the guest once its checks run: it hangs
CLAIM_WAIT = 3                    # s lptpanel waits for a port another program holds
SIGN_OF_LIFE = 10                 # s for the kernel's first console line under KVM



# ---- the guest's root ---------------------------------------------------------------------------------

def base_root(cache_dir, suite):
    """A tarball of the release's root without lptpanel, from the cache when it is there."""
    step = "base root"
    say(step, f"mmdebstrap --variant=apt {suite} with {', '.join(SERVER_PACKAGES)}, then "
              f"{', '.join(DESKTOP_PACKAGES)} by apt, unless cached (a few minutes, once)")
    try:
        tarball = fresh_root.tarball(suite, **desktop_root(cache_dir))
    except subprocess.SubprocessError as failure:
        raise Step_Failed(step, str(failure)) from failure
    say(step, f"{tarball} ({os.path.getsize(tarball) // 1000000} MB)")
    return tarball


def in_root(step, root, script):
    """Runs the shell script chrooted in root (see fresh_root.chroot_command)."""
    return run(step, fresh_root.chroot_command(root, ["/bin/sh", "-ec", script]),
               env=dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C.UTF-8"))


UNIT_TEXT = f"""[Unit]
Description=lptpanel system checks, reported on ttyS1
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/usr/bin/python3 {CHECKS_DIR}/guest_checks.py
StandardOutput=journal+console
StandardError=journal+console

[Install]
WantedBy=multi-user.target
"""


def guest_root(tarball, debs, reader, work_dir, suite):
    step = "guest root"
    archives = fresh_root.apt_archives(suite)
    root = os.path.join(work_dir, "root")
    # --one-file-system: never into a /dev left bound by a run that was killed.
    run(step, ["rm", "-rf", "--one-file-system", root, *glob.glob(root + ".old.*")])
    os.makedirs(root)
    say(step, f"unpacking the base root into {root}")
    run(step, ["tar", "-x", "-p", "--numeric-owner", "-f", tarball, "-C", root])
    for deb in debs:
        shutil.copy(deb, os.path.join(root, "tmp", os.path.basename(deb)))
    shutil.copy("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))
    packages = " ".join(f"/tmp/{os.path.basename(deb)}" for deb in debs)
    say(step, f"apt-get install --no-install-recommends {packages} in it")
    began = time.monotonic()
    # The packages the release's roots have fetched go in and the new ones out: no download
    # twice, and runs beside each other never share apt's lock.
    in_cache = os.path.join(root, "var", "cache", "apt", "archives")
    for package in glob.glob(os.path.join(archives, "*.deb")):
        try:
            os.link(package, os.path.join(in_cache, os.path.basename(package)))
        except OSError:   # on another file system
            shutil.copy(package, in_cache)
    installed = in_root("install", root, f"""
        apt-get update -q >/dev/null
        apt-get install -y -q --no-install-recommends {packages} >/tmp/apt-install.log 2>&1 \
            || {{ cat /tmp/apt-install.log; exit 1; }}
        sed -n 's/^Setting up \\([^ ]*\\) .*/\\1/p' /tmp/apt-install.log
        rm {packages} /tmp/apt-install.log
        rm -rf /var/lib/apt/lists/*
        useradd --create-home --groups lp {MEMBER}
        useradd --create-home {OUTSIDER}
        """)
    fresh_root.keep_packages(in_cache, suite)
    for package in glob.glob(os.path.join(in_cache, "*.deb")):
        os.remove(package)
    packages = installed.split()
    say(step, f"installed in {time.monotonic() - began:.1f} s, {len(packages)} packages: {' '.join(packages)}")
    say(step, f"users {MEMBER} (in lp) and {OUTSIDER} (not)")
    checks = os.path.join(root, CHECKS_DIR.lstrip("/"))
    os.makedirs(checks)
    for source in (os.path.join(HERE, "guest_checks.py"), os.path.join(SUPPORT, "scenarios.py"),
                   os.path.join(SUPPORT, "layout.py"), os.path.join(SUPPORT, "xserver.py"),
                   os.path.join(SUPPORT, "language.py"), os.path.join(HERE, "..", "..", "po", "LINGUAS"),
                   scenarios.SCENARIOS_FILE):
        shutil.copy(source, checks)
    shutil.copy(reader, os.path.join(checks, "ppdev_reader"))
    with open(os.path.join(checks, "plan.json"), "w") as plan:
        json.dump({"scenarios": GUEST_SCENARIOS, "second_instance": SECOND_INSTANCE,
                   "chosen_ports": [{"name": name, "arguments": arguments, "scenario": row,
                                     "device": DEVICES[OTHER_PORT]} for name, arguments, row in CHOSEN_PORTS],
                   "no_port": NO_PORT, "offered": OFFERED, "handover": HANDOVER,
                   "service": [dict(name=step["name"], do=step["do"], arguments=step["arguments"],
                                    user=step["user"], writes=len(step["writes"]), device=DEVICES[step["port"]],
                                    checked=step["checked"])
                               for step in SERVICE_SCRIPT]}, plan)
    boot_into_checks(root, UNIT, UNIT_TEXT, "lptpanel-guest")
    return root


def boot_into_checks(root, unit_name, unit_text, hostname):
    """The guest root boots from its virtio disk, named hostname, and runs the checks' unit."""
    units = os.path.join(root, "etc", "systemd", "system")
    for unit in IDLE_UNITS:
        masked = os.path.join(units, unit)
        if os.path.lexists(masked):
            os.remove(masked)
        os.symlink("/dev/null", masked)
    generators = os.path.join(root, "etc", "systemd", "system-generators")
    os.makedirs(generators, exist_ok=True)
    for generator in glob.glob(os.path.join(root, "usr", "lib", "systemd", "system-generators", "*")):
        if os.path.basename(generator) not in KEPT_GENERATORS:
            os.symlink("/dev/null", os.path.join(generators, os.path.basename(generator)))
    # As on a machine that has booted since its packages came: the first boot's rebuilds of the
    # linker's cache and the journal's catalogue (ConditionNeedsUpdate) are no check's.
    usr = os.stat(os.path.join(root, "usr")).st_mtime_ns
    for folder in ("etc", "var"):
        updated = os.path.join(root, folder, ".updated")
        with open(updated, "w") as stamp:
            stamp.write("# The time of the last update of this folder, for systemd-update-done.service(8).\n")
        os.utime(updated, ns=(usr, usr))
    with open(os.path.join(units, unit_name), "w") as unit:
        unit.write(unit_text)
    os.makedirs(os.path.join(units, "multi-user.target.wants"), exist_ok=True)
    os.symlink(f"/etc/systemd/system/{unit_name}", os.path.join(units, "multi-user.target.wants", unit_name))
    with open(os.path.join(root, "etc", "fstab"), "w") as fstab:
        fstab.write("/dev/vda / ext4 rw,errors=remount-ro 0 1\n")
    with open(os.path.join(root, "etc", "hostname"), "w") as name:
        name.write(hostname + "\n")


def disk_image(root, work_dir):
    step = "disk image"
    image = os.path.join(work_dir, "root.ext4")
    used = int(run(step, ["du", "-s", "-B1M", root]).split()[0])
    size = used + used // 4 + 256
    if os.path.exists(image):
        os.remove(image)
    run(step, ["mke2fs", "-q", "-t", "ext4", "-d", root, "-L", "lptpanel-guest", image, f"{size}M"])
    kernel = sorted(glob.glob(os.path.join(root, "boot", "vmlinuz-*")))
    initrd = sorted(glob.glob(os.path.join(root, "boot", "initrd.img-*")))
    if len(kernel) != 1 or len(initrd) != 1:
        raise Step_Failed(step, f"the root has kernels {kernel} and initrds {initrd}, not one of each")
    for path in kernel + initrd:
        shutil.copy(path, work_dir)
    say(step, f"{image} ({size} MiB, {used} MiB used), kernel {os.path.basename(kernel[0])}")
    # Removed while the guest boots; a run that ends first leaves it to the next one.
    gone = f"{root}.old.{os.getpid()}"
    os.rename(root, gone)
    subprocess.Popen(["rm", "-rf", "--one-file-system", gone], stdin=subprocess.DEVNULL)
    return image, os.path.join(work_dir, os.path.basename(kernel[0])), os.path.join(work_dir, os.path.basename(initrd[0]))


# ---- the guest -----------------------------------------------------------------------------------------

class Guest:
    """The booted system: its console in a file, its reports on the second serial line, the ports' trace."""

    def __init__(self, image, kernel, initrd, work_dir, accel, cpus):
        self.console_path = os.path.join(work_dir, "console.log")
        if os.path.exists(self.console_path):
            os.remove(self.console_path)
        self.trace = Port_Trace(os.path.join(work_dir, "port-trace.log"))
        command = [
            "qemu-system-x86_64", "-accel", accel, "-m", "1024M", "-smp", str(cpus),
            "-nodefaults", "-no-user-config", "-display", "none", "-monitor", "none", "-no-reboot",
            "-drive", f"file={image},format=raw,if=virtio", "-nic", "none",
            "-kernel", kernel, "-initrd", initrd,
            "-append", f"root=/dev/vda rw console=ttyS0 panic=-1 systemd.show_status=0 {GUEST_KERNEL_OPTIONS}",
            "-serial", f"file:{self.console_path}", "-serial", "stdio",
            # The port at 0x278 is made first, so that the one at 0x378 stays parport0. Its IRQ is
            # 7 too: 3 and 4 are the serial lines' (parport_pc would take 3 from ttyS1), 5, 9, 10
            # and 11 the PCI links' (level-triggered: IRQ 5 storms), 6 the floppy's, 12, 14 and 15
            # the mouse's and the disks'. parport1 then finds 7 in use and is polled, as nothing
            # here needs its interrupt.
            *parallel_port_options([(OTHER_PORT, 7), (HOME_PORT, 7)], self.trace.path),
        ]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        self.writes = []            # every write so far, in order
        self.marks = {}             # mark name -> number of writes before it
        self.last_mark = None
        self.reports = {}
        self.errors = []
        self.done = False
        self.stopped = None         # why the test stopped the guest, if it did
        self.first_mark = None      # seconds from power-on to the guest's first mark
        self.cpu = None             # QEMU's CPU seconds when the guest said it was done
        self.began = time.monotonic()
        self.last_line = self.began

    def read_trace(self):
        self.writes += self.trace.new_writes()

    def await_writes(self, mark, device, count):
        """Waits, up to WRITES_LIMIT, until the trace has count data writes on device's port since
        the mark (the guest's clicks reach the port a moment after its X server took them)."""
        port = next(port for port, path in DEVICES.items() if path == device)
        deadline = time.monotonic() + WRITES_LIMIT
        while time.monotonic() < deadline:
            self.read_trace()
            since = self.writes[self.marks.get(mark, len(self.writes)):]
            if len(data_values(since, port)) >= int(count):
                return
            self.last_line = time.monotonic()
            time.sleep(0.05)

    def watch(self, limit, ended):
        """Stops the guest when the limit passes, or when its checks have gone silent (a kernel that
        locks up)."""
        while not ended.wait(1):
            now = time.monotonic()
            if now - self.began > limit:
                self.stopped = f"still running after {limit} s"
            elif self.first_mark is not None and now - self.last_line > SILENCE_LIMIT:
                self.stopped = f"silent for {SILENCE_LIMIT} s after the mark '{self.last_mark}'"
            else:
                continue
            self.process.kill()
            return

    def converse(self, limit):
        """Answers the guest's marks and collects its reports until it is done or stopped."""
        ended = threading.Event()
        watcher = threading.Thread(target=self.watch, args=(limit, ended), daemon=True)
        watcher.start()
        try:
            for raw in self.process.stdout:
                self.last_line = time.monotonic()
                line = raw.decode(errors="replace").strip("\r\n")
                if line.startswith("@@mark "):
                    line, _, after = line.partition(" @@after ")
                    if after:
                        self.await_writes(*after.split())
                    self.read_trace()
                    self.last_mark = line.split(" ", 1)[1]
                    self.marks[self.last_mark] = len(self.writes)
                    if self.first_mark is None:
                        self.first_mark = time.monotonic() - self.began
                        say("boot", f"the checks started {self.first_mark:.1f} s after power-on")
                    self.process.stdin.write(b"go\n")
                    self.process.stdin.flush()
                elif line.startswith("@@report "):
                    _, name, facts = line.split(" ", 2)
                    self.reports[name] = json.loads(facts)
                elif line.startswith("@@error "):
                    self.errors.append(line[len("@@error "):])
                elif line == "@@done":
                    # Every report is in and nothing reads the disk afterwards: the guest's own
                    # shutdown would be CPU that no check looks at. SIGTERM: QEMU closes its trace.
                    self.done = True
                    self.cpu = cpu_seconds(self.process.pid)
                    self.process.terminate()
                elif line.strip():
                    say("guest", line)   # QEMU's own messages, or the checks' output gone astray
        finally:
            ended.set()
            watcher.join()
        try:
            self.process.wait(timeout=30)   # ended at @@done, or the guest powered itself off
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.read_trace()

    def between(self, first, second):
        """The writes between two marks (None when a mark is missing)."""
        if first not in self.marks or second not in self.marks:
            return None
        return self.writes[self.marks[first]:self.marks[second]]

    def console_says(self, text):
        try:
            with open(self.console_path, encoding="utf-8", errors="replace") as console:
                return text in console.read(65536)
        except OSError:
            return False

    def console_tail(self, lines=25):
        try:
            return "\n  ".join(open(self.console_path, encoding="utf-8", errors="replace").read().splitlines()[-lines:])
        except OSError:
            return "(no console log)"


def boot(image, kernel, initrd, work_dir, cpus=GUEST_CPUS):
    step = "boot"
    cpus = int(os.environ.get("LPTPANEL_SYSTEM_CPUS") or cpus)
    accels = accelerators()
    for accel in accels:
        limit = KVM_LIMIT if accel == "kvm" else TCG_LIMIT
        say(step, f"qemu-system-x86_64 with {accel.upper()}, {cpus} CPU{'s' if cpus > 1 else ''}, "
                  f"ISA parallel ports at 0x378 IRQ 7 and 0x278 "
                  f"(IRQ 7 too), tracing memory_region_ops_write; console {os.path.join(work_dir, 'console.log')}; "
                  f"up to {limit} s")
        guest = Guest(image, kernel, initrd, work_dir, accel, cpus)
        # /dev/kvm can open and the guest still hang once its kernel starts (nested
        # virtualisation): the firmware runs, the kernel prints nothing.
        deadline = time.monotonic() + SIGN_OF_LIFE
        while accel == "kvm" and time.monotonic() < deadline and guest.process.poll() is None \
                and not guest.console_says("Linux version"):
            time.sleep(0.1)
        if accel == "kvm":
            kernel_started = guest.console_says("Linux version")
            kvm_worked(kernel_started)
            if not kernel_started:
                guest.process.kill()
                guest.process.wait()
                say(step, f"no kernel message on the console within {SIGN_OF_LIFE} s with {accel.upper()}")
                continue
        for attempt in (1, 2):
            if attempt == 2:
                guest = Guest(image, kernel, initrd, work_dir, accel, cpus)
            guest.converse(limit)
            ending = (f"was stopped: {guest.stopped}" if guest.stopped else
                      f"was ended once done, QEMU having used {guest.cpu:.1f} s of CPU" if guest.cpu is not None else
                      "powered off")
            say(step, f"the guest ran {time.monotonic() - guest.began:.1f} s and {ending} "
                      f"(exit {guest.process.returncode}); {len(guest.writes)} port writes in the trace")
            # An emulated kernel that oopses in its own start-up, before any check has run, says
            # nothing of what is checked: that one boot is made again, once.
            if attempt == 1 and not guest.reports and guest.console_says("---[ end trace"):
                say(step, "the guest's kernel oopsed while starting, before any check ran: booting it once more")
                continue
            break
        return guest
    raise Step_Failed(step, f"the guest's kernel did not start ({', '.join(accels)})")


# ---- the checks ------------------------------------------------------------------------------------------



class Checks(Check_List):
    def __init__(self, guest):
        super().__init__()
        self.guest = guest

    def report(self, step, name):
        facts = self.guest.reports.get(name)
        self.check(step, facts is not None, f"the guest sent no report '{name}'")
        return facts

    def probe(self, port=HOME_PORT):
        """What reached a port before any program ran: the firmware's and parport_pc's probes."""
        writes = [w for w in self.guest.writes[:self.guest.marks.get("boot", 0)] if w.port == port]
        data = data_values(writes, port)
        order = " ".join(f"{'dsc'[w.register] if w.register < 3 else w.register}:{w.value:02x}" for w in writes)
        at = "" if port == HOME_PORT else f" at {port}"
        say("driver", f"before any program ran, {len(writes)} writes{at} (d data, s status, c control, hex): {order}")
        if data:
            say("driver", f"so the data lines{at} took {len(set(data))} different patterns and were left at "
                          f"{data[-1]} ({data[-1]:08b}, D7..D0) before lptpanel started")
        return data

    def boot(self):
        step = "boot"
        facts = self.report(step, "boot")
        if facts is None:
            return
        modules = facts.get("modules", {})
        self.check(step, modules.get("ppdev") is True, f"ppdev is not loaded at boot: {modules}")
        self.check(step, modules.get("parport_pc") is True, f"parport_pc is not loaded at boot: {modules}")
        devices = facts.get("devices", {})
        wanted = {"owner": "root", "group": "lp", "mode": "0660"}
        for port, path in DEVICES.items():
            device = devices.get(path, {})
            self.check(step, {k: device.get(k) for k in wanted} == wanted, f"{path} is {device}, not {wanted}")
            base = (facts.get("base_addrs", {}).get(path) or ["?"])[0]
            self.check(step, base == str(int(port, 16)), f"{path} is the port at {base}, not at {int(port, 16)}")
            irq = facts.get("irqs", {}).get(path)
            self.check(step, irq == PORT_IRQS[port], f"{path} has IRQ {irq}, not {PORT_IRQS[port]}")
        # udev's rules (80-drivers.rules, on Debian 12 and 13) load ppdev as soon as parport_pc loads,
        # so ppdev being there does not show that the package's modules-load entry works:
        # systemd-modules-load must have loaded it.
        journal = facts.get("journal", [])
        self.check(step, any(re.search(r"systemd-modules-load\[\d+\]: Inserted module 'ppdev'", line)
                             for line in journal),
                   f"systemd-modules-load did not load ppdev (modules-load.d files naming it: "
                   f"{facts.get('modules_load')}); the journal on the drivers:\n   " + "\n   ".join(journal))
        say(step, f"modules {modules}; {devices}; base addresses {facts.get('base_addrs')}, IRQs {facts.get('irqs')}; "
                  f"ppdev listed in {facts.get('modules_load')}; the journal on the drivers:\n   " + "\n   ".join(journal))
        read = self.report("boot-read", "boot-read") or {}
        probe = self.probe()
        self.probe(OTHER_PORT)
        self.check(step, read.get("data") == (probe[-1] if probe else None),
                   f"read back {read.get('data')} after boot, the probe's last data write was {probe[-1:]}")
        self.check(step, data_values(self.guest.between("boot-read", self.first_run_mark()) or [], HOME_PORT) == [],
                   "reading the port back wrote to its data register")
        return read.get("data")

    def first_run_mark(self):
        return f"{GUEST_SCENARIOS[0]}:start"

    def panel_run(self, step, facts, writes, expected, port=HOME_PORT):
        """A member's run: Form1 mapped, the data writes value for value on its port and none on the
        other, status 0 after the close request."""
        self.check(step, facts.get("window") == "Form1", f"the window that mapped: {facts.get('window')}; "
                                                        f"stderr: {facts.get('stderr', '').strip()}")
        elsewhere = [w for w in writes or [] if w.port != port]
        self.check(step, not elsewhere, f"another port than {port} was written: {elsewhere}")
        written = data_values(writes or [], port)
        if not self.check(step, written == expected, f"data writes {written}\n   expected {expected}"):
            if written[:len(expected)] == expected:
                say(step, f"{len(written) - len(expected)} write(s) more than expected, at the end: "
                          f"{written[len(expected):]}")
        self.check(step, facts.get("status") == 0, f"exit status {facts.get('status')} after the close request")
        self.check(step, "lptpanel:" not in facts.get("stderr", ""), f"stderr: {facts.get('stderr', '').strip()}")
        self.check(step, facts.get("data") == expected[-1],
                   f"afterwards another program reads {facts.get('data')} from the data register, not {expected[-1]}")
        return written == expected

    def scenarios(self, table):
        for name in GUEST_SCENARIOS:
            step = f"scenario {name}"
            facts = self.report(step, name)
            if facts is None:
                continue
            expected = table[name].run_writes()
            writes = self.guest.between(f"{name}:start", f"{name}:end")
            if self.panel_run(step, facts, writes, expected):
                closing = data_values(self.guest.between(f"{name}:close", f"{name}:end") or [], HOME_PORT)
                say(step, f"{len(expected)} data writes as expected ({' '.join(table[name].steps)}), none at the "
                          f"close request{f' (but {closing} after it)' if closing else ''}; read back "
                          f"{facts.get('data')}")

    def chosen_ports(self, table):
        for name, arguments, row in CHOSEN_PORTS:
            step = f"lptpanel {' '.join(arguments)}"
            facts = self.report(step, name)
            if facts is None:
                continue
            expected = table[row].run_writes()
            before = data_values(self.guest.writes[:self.guest.marks.get(f"{name}:start", 0)], HOME_PORT)
            if self.panel_run(step, facts, self.guest.between(f"{name}:start", f"{name}:end"), expected, OTHER_PORT):
                say(step, f"{len(expected)} data writes as expected on the port at {OTHER_PORT} ({row}: "
                          f"{' '.join(table[row].steps)}), none at {HOME_PORT}; read back {facts.get('data')}")
            self.check(step, before[-1:] == [facts.get("data_at_888")],
                       f"the port at {HOME_PORT} reads {facts.get('data_at_888')} afterwards, "
                       f"its last write was {before[-1:]}")

    def no_port(self):
        step = f"lptpanel {' '.join(NO_PORT)}"
        facts = self.report(step, "no-port")
        if facts is None:
            return
        errors = facts.get("stderr", "")
        say(step, f"exit {facts.get('status')}: {errors.strip()}")
        self.check(step, facts.get("window") == "lptpanel", f"no message box; the window that mapped: "
                                                           f"{facts.get('window')}")
        self.check(step, facts.get("status") == 1, f"exit status {facts.get('status')} after Escape, not 1")
        missing = [words for words in ["lptpanel: No parallel port at 956 (0x3BC): ", "lptpanel --port 0x378",
                                       "lptpanel --port 0x278"] if words not in errors]
        self.check(step, not missing, f"stderr lacks {missing}: {errors.strip()}")
        self.check(step, "modprobe" not in errors,
                   f"the message tells to load drivers that are loaded: {errors.strip()}")
        writes = self.guest.between("no-port:start", "no-port:end")
        self.check(step, writes == [], f"a port was written: {writes}")
        self.check(step, facts.get("settings") is None, f"Escape kept a settings file: {facts.get('settings')}")

    def offered(self, table):
        """The message box's offer at an address with no port, parport1 taken from the keyboard: the
        panel on the port at 0x278, none of it at 0x378, and the choice kept in the user's file."""
        step = f"lptpanel {' '.join(NO_PORT)}, {' '.join(OFFERED['keys'])} in the offer"
        facts = self.report(step, "offered")
        if facts is None:
            return
        row = OFFERED["scenario"]
        self.check(step, facts.get("offer") == "lptpanel", f"no message box; the window that mapped: "
                                                          f"{facts.get('offer')}")
        expected = table[row].run_writes()
        before = data_values(self.guest.writes[:self.guest.marks.get("offered:start", 0)], HOME_PORT)
        if self.panel_run(step, facts, self.guest.between("offered:start", "offered:end"), expected, OTHER_PORT):
            say(step, f"{len(expected)} data writes as expected on the port at {OTHER_PORT} ({row}: "
                      f"{' '.join(table[row].steps)}), none at {HOME_PORT}; read back {facts.get('data')}")
        self.check(step, before[-1:] == [facts.get("data_at_888")],
                   f"the port at {HOME_PORT} reads {facts.get('data_at_888')} afterwards, "
                   f"its last write was {before[-1:]}")
        lines = (facts.get("settings") or "").split()
        if self.check(step, lines == ["[lptpanel]", f"port={OTHER_PORT}"],
                      f"the user's settings file afterwards: {facts.get('settings')!r}"):
            say(step, f"the user's settings file keeps the choice: {' '.join(lines)}")

    def outsider(self):
        step = "user outside lp"
        facts = self.report(step, "outsider")
        if facts is None:
            return
        errors = facts.get("stderr", "")
        say(step, f"exit {facts.get('status')}, the message box after {facts.get('seconds')} s: {errors.strip()}")
        self.check(step, facts.get("window") == "lptpanel", f"no message box; the window that mapped: "
                                                           f"{facts.get('window')}")
        self.check(step, facts.get("status") not in (0, None), f"exit status {facts.get('status')}")
        self.check(step, re.search(r"lptpanel: .*group lp\b", errors) is not None,
                   f"stderr does not name the group lp: {errors.strip()}")
        writes = self.guest.between("outsider:start", "outsider:end")
        self.check(step, writes == [], f"the port was written: {writes}")

    def second_instance(self, table):
        step = "second instance"
        facts = self.report(step, "second")
        if facts is None:
            return
        second = facts.get("second", {})
        errors = second.get("stderr", "")
        say(step, f"exit {second.get('status')}, the message box after {facts.get('second_seconds')} s: "
                  f"{errors.strip()}")
        self.check(step, facts.get("second_window") == "lptpanel",
                   f"the second instance showed {facts.get('second_window')}, not its message box")
        # Busy because the port is held: the second had the device open, waiting for its claim,
        # before its box came, and says it gave up after its wait.
        self.check(step, facts.get("second_waited") is True,
                   "the second instance never had the device open to wait for the port before its message box")
        self.check(step, second.get("status") not in (0, None), f"the second's exit status {second.get('status')}")
        self.check(step, re.search(r"lptpanel: .*busy", errors) is not None, f"the second's stderr: {errors.strip()}")
        self.check(step, f"for {CLAIM_WAIT} s" in errors, f"the second's message does not name its wait of "
                                                          f"{CLAIM_WAIT} s: {errors.strip()}")
        during = self.guest.between("second:second-start", "second:second-end")
        self.check(step, data_values(during or [], HOME_PORT) == [], f"data writes while the second ran: {during}")
        before = self.guest.between("second:start", "second:second-start")
        after = self.guest.between("second:second-end", "second:end")
        expected = table[SECOND_INSTANCE].run_writes()
        if self.panel_run(step + " (the first)", facts, (before or []) + (after or []), expected):
            say(step, f"the first instance's {len(expected)} data writes all reached the port, "
                      f"{len(data_values(after or [], HOME_PORT))} of them after the second had gone; "
                      f"read back {facts.get('data')}")


    def service(self):
        """lptctl through the panel, on the real port: each step's writes, answer and boxes, the
        panel's start-up before, nothing at its close, and lptctl on the port itself once it has gone."""
        step = "service"
        facts = self.report(step, "service")
        if facts is None:
            return
        listed = facts.get("listed", {})
        self.check(step, facts.get("window") == "Form1", f"the window that mapped: {facts.get('window')}")
        held = f"parport0 888 {HOME_PORT} {DEVICES[HOME_PORT]} lptpanel"
        self.check(step, listed.get("out", "").splitlines()[:1] == [held],
                   f"lptctl list did not name the panel's port: {listed}")
        startup = data_values(self.guest.between("service:start", "service:set") or [], HOME_PORT)
        self.check(step, startup == scenarios.startup_writes(), f"the panel's start-up wrote {startup}")
        runs = facts.get("runs", {})
        marks = ["service:" + item["name"] for item in SERVICE_SCRIPT] + ["service:end"]
        for item, mark, following in zip(SERVICE_SCRIPT, marks, marks[1:]):
            run = runs.get(item["name"], {})
            shown = f"{step} {item['name']} ({' '.join([item['do']] + item['arguments'])})"
            writes = self.guest.between(mark, following) or []
            written = data_values(writes, item["port"])
            self.check(shown, written == item["writes"], f"data writes {written} on {item['port']}, "
                                                         f"expected {item['writes']}")
            elsewhere = [w for w in writes if w.port != item["port"]]
            self.check(shown, not elsewhere, f"another port was written: {elsewhere}")
            if item["do"] == "lptctl":
                got = (run.get("status"), run.get("out"), run.get("err"))
                say(shown, f"exit {got[0]}, out {got[1]!r}, err {got[2]!r}")
                if item["answer"] is not None:
                    self.check(shown, got == item["answer"], f"wanted {item['answer']}")
            if item["checked"] is not None:
                seen = facts.get("looks", {}).get(item["name"])
                self.check(shown, seen == item["checked"],
                           f"the boxes drawn checked: {seen}, expected {item['checked']}")
        outsider = runs.get("outsider", {})
        self.check(f"{step} outsider", outsider.get("status") == 1 and outsider.get("out") == ""
                   and "/dev/parport0" in outsider.get("err", "") and " lp" in outsider.get("err", ""),
                   f"the other user's lptctl: {outsider}")
        busy = runs.get("no-panel", {})
        self.check(f"{step} no-panel", busy.get("status") not in (0, None) and busy.get("out") == ""
                   and "parport0" in busy.get("err", "") and "busy" in busy.get("err", ""),
                   f"lptctl --no-panel beside the panel: {busy}")
        closed = runs.get("close", {})
        self.check(f"{step} close", closed.get("status") == 0 and "lptpanel:" not in closed.get("stderr", ""),
                   f"the panel's end: {closed}")
        self.check(step, facts.get("data") == SERVICE_SCRIPT[-1]["writes"][-1],
                   f"afterwards another program reads {facts.get('data')} from the data register")
        if not [failure for failure in self.failures if failure.startswith(step)]:
            say(step, f"lptctl through the panel and on its own: every write, answer and box as expected; the guest "
                      f"took {facts.get('seconds')} s for it")

    def handover(self, table):
        step = "handover"
        facts = self.report(step, "handover")
        if facts is None:
            if self.guest.last_mark and self.guest.last_mark.startswith("handover:"):
                self.check(step, False, f"the guest stopped answering after '{self.guest.last_mark}': "
                                        f"{self.guest.stopped}")
            return
        holder = facts.get("holder", {})
        say(step, f"lptpanel had the device open {facts.get('waiting')} s after it started, the holder was "
                  f"ended {facts.get('ended')} s after it started; lptpanel's window {facts.get('window')} "
                  f"{facts.get('seconds')} s after that")
        self.check(step, facts.get("waiting") is not None, "lptpanel never opened the device to wait for the port")
        self.check(step, holder.get("status") == -signal.SIGTERM and holder.get("stdout", "").split() == ["claimed"],
                   f"the holder did not hold the port until it was ended: {holder}")
        self.check(step, facts.get("early_window") is None,
                   f"lptpanel showed {facts.get('early_window')} while the port was held")
        holders = data_values(self.guest.between("handover:start", "handover:held") or [], HOME_PORT)
        self.check(step, holders != [], "the holder's write is not in the trace")
        expected = table[HANDOVER].run_writes()
        if self.panel_run(step, facts, self.guest.between("handover:held", "handover:end"), expected):
            say(step, f"lptpanel got the port the holder let go: after the holder's last write ({holders[-1:]}), "
                      f"its {len(expected)} data writes ({HANDOVER}: {' '.join(table[HANDOVER].steps)}), start-up "
                      f"first; read back {facts.get('data')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--suite", required=True, choices=DEBIAN_RELEASES, help="the Debian release of the guest")
    parser.add_argument("--deb", required=True, nargs="+",
                        help="the lptpanel package (of that release) to install, and lptctl's, which it needs")
    parser.add_argument("--reader", required=True, help="a program that reads the data register: ppdev_holder")
    parser.add_argument("--work-dir", required=True, help="for the root, the disk image, the console and the trace")
    arguments = parser.parse_args()
    cache = download_cache("LPTPANEL_SYSTEM_CACHE", "lptpanel-system")
    os.makedirs(arguments.work_dir, exist_ok=True)

    try:
        for deb in arguments.deb:
            if not os.path.exists(deb):
                raise Step_Failed("package", f"{deb} does not exist: scripts/package makes it")
        if os.geteuid() != 0:
            raise Step_Failed("guest root", "making the guest's root (chroot, file owners) needs root")
        say("release", f"Debian {DEBIAN_RELEASES[arguments.suite]} ({arguments.suite}), packages {' '.join(arguments.deb)}")
        tarball = base_root(cache, arguments.suite)
        root = guest_root(tarball, arguments.deb, arguments.reader, arguments.work_dir, arguments.suite)
        image, kernel, initrd = disk_image(root, arguments.work_dir)
        guest = boot(image, kernel, initrd, arguments.work_dir)
        with open(os.path.join(arguments.work_dir, "reports.json"), "w") as saved:
            json.dump(guest.reports, saved, indent=1)
        if guest.errors or not guest.done:
            detail = "\n  ".join(guest.errors) or f"console's last lines:\n  {guest.console_tail(40)}"
            say("guest", f"the checks did not finish{f' (stopped: {guest.stopped})' if guest.stopped else ''}: "
                         f"{detail}")
        checks = Checks(guest)
        checks.check("guest", guest.done and not guest.errors, "the guest's checks did not run to the end")
        table = {scenario.name: scenario for scenario in scenarios.load()}
        checks.boot()
        checks.scenarios(table)
        checks.outsider()
        checks.second_instance(table)
        checks.chosen_ports(table)
        checks.no_port()
        checks.offered(table)
        checks.service()
        checks.handover(table)
    except Step_Failed as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    if checks.failures:
        print(f"FAILED: {len(checks.failures)} check(s):\n  " + "\n  ".join(checks.failures), flush=True)
        return 1
    os.remove(image)   # 1 GB; kept only when something failed, to look into
    say("done", "every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
