#!/usr/bin/env python3
"""lptctl's figures, measured where a port is: a Debian 12 system booted in QEMU with the
emulated ISA ports of the system test (0x378, parport0, measured; 0x278, parport1, the marker),
QEMU's trace of every port write time-stamped on the host's clock. Prints, asserts nothing.

1. Exec to the write: `lptctl set`, beside Debian's python3-parallel doing the same through
   ppdev (a one-liner) and beside the floor (floor_ppdev: open, claim, write one byte, exit),
   interleaved, each started by port_launcher right after it writes a marker to parport1: the
   time from the marker's write to the program's data write on parport0.
2. `lptctl pulse 0x01 1ms`, 100 times: the width between its two writes as the port saw them.

    sudo bench/lptctl_bench.py --build build/bench [--rounds 30] [--pulses 100]

Needs root (the guest's root is made with mmdebstrap and cached, as the system test's).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import fresh_root  # noqa: E402
import run_system_test as system  # noqa: E402
from guest_host import accelerators, die_with_parent, download_cache, kvm_worked, parallel_port_options  # noqa: E402

RELEASE = "bookworm"
PACKAGES = ("linux-image-amd64", "kmod", "python3-parallel")
MARKS = {"lptctl": 1, "python3-parallel": 2, "floor": 3}
VALUES = {"lptctl": 0x11, "python3-parallel": 0x22, "floor": 0x33}
TRACE = re.compile(r"(\d+)@(\d+)\.(\d{6}):memory_region_ops_write (?:cpu -?\d+ )?mr \S+ addr 0x([0-9a-f]+) "
                   r"value 0x([0-9a-f]+) size \d+ name 'parallel'")
INIT = """#!/bin/sh
# The benchmark's guest: no systemd, the drivers, the runs, power off.
mount -o remount,rw /
modprobe parport_pc
modprobe ppdev
for _ in $(seq 100); do [ -e /dev/parport1 ] && break; sleep 0.1; done
cd /bench
export XDG_RUNTIME_DIR=/tmp PATH=/usr/bin:/bin
echo "@@start" >/dev/ttyS1
./port_launcher /dev/parport1 {rounds} \\
  -- {lptctl} ./lptctl set {lptctl_value} \\
  -- {python} /usr/bin/python3 -c "import parallel; parallel.Parallel('/dev/parport0').setData({python_value})" \\
  -- {floor} ./floor_ppdev /dev/parport0 {floor_value} >/dev/ttyS1 2>&1
./lptctl set 0xFF
./port_launcher /dev/parport1 {pulses} -- 4 ./lptctl pulse 0x01 1ms >/dev/ttyS1 2>&1
echo "@@done" >/dev/ttyS1
sync
echo o >/proc/sysrq-trigger
# The power-off comes a moment later; init must not end before it.
sleep 60
"""


def guest_image(build, work, rounds, pulses):
    cache = download_cache("LPTPANEL_SYSTEM_CACHE", "lptpanel-system")
    print(f"[bench] the guest's root: mmdebstrap {RELEASE} with {', '.join(PACKAGES)} (cached)", flush=True)
    tarball = fresh_root.tarball(RELEASE, label="bench-lptctl", include=PACKAGES, cache=cache)
    root = os.path.join(work, "root")
    subprocess.run(["rm", "-rf", "--one-file-system", root], check=True)
    os.makedirs(root)
    subprocess.run(["tar", "-x", "-p", "--numeric-owner", "-f", tarball, "-C", root], check=True)
    bench = os.path.join(root, "bench")
    os.makedirs(bench)
    for program, folder in [("lptctl", build), ("port_launcher", os.path.join(build, "bench")),
                            ("floor_ppdev", os.path.join(build, "bench"))]:
        shutil.copy(os.path.join(folder, program), os.path.join(bench, program))
    with open(os.path.join(bench, "init"), "w") as init:
        init.write(INIT.format(rounds=rounds, pulses=pulses, lptctl=MARKS["lptctl"], python=MARKS["python3-parallel"],
                               floor=MARKS["floor"], lptctl_value=VALUES["lptctl"],
                               python_value=VALUES["python3-parallel"], floor_value=VALUES["floor"]))
    os.chmod(os.path.join(bench, "init"), 0o755)
    with open(os.path.join(root, "etc", "fstab"), "w") as fstab:
        fstab.write("/dev/vda / ext4 rw 0 1\n")
    return system.disk_image(root, work)


def boot(image, kernel, initrd, work):
    trace = os.path.join(work, "port-trace.log")
    console = os.path.join(work, "console.log")
    for accel in accelerators():
        for stale in (trace, console):
            if os.path.exists(stale):
                os.remove(stale)
        command = ["qemu-system-x86_64", "-accel", accel, "-m", "1024M", "-smp", "2", "-nodefaults",
                   "-no-user-config", "-display", "none", "-monitor", "none", "-no-reboot",
                   "-drive", f"file={image},format=raw,if=virtio", "-nic", "none", "-kernel", kernel, "-initrd", initrd,
                   "-append", "root=/dev/vda rw console=ttyS0 panic=-1 init=/bench/init quiet",
                   "-serial", f"file:{console}", "-serial", "stdio", "-msg", "timestamp=on",
                   *parallel_port_options([("0x278", 7), ("0x378", 7)], trace)]
        print(f"[bench] booting with {accel.upper()}; console {console}", flush=True)
        began = time.monotonic()
        guest = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True, preexec_fn=die_with_parent)
        # Where KVM opens but the guest's kernel never starts (nested virtualisation), TCG.
        if accel == "kvm":
            while time.monotonic() - began < system.SIGN_OF_LIFE and guest.poll() is None:
                if os.path.exists(console) and "Linux version" in open(console, errors="replace").read(65536):
                    break
                time.sleep(0.1)
            else:
                guest.kill()
                guest.wait()
                kvm_worked(False)
                print("[bench] no kernel message under KVM: TCG", flush=True)
                continue
            kvm_worked(True)
        try:
            output, _ = guest.communicate(timeout=1800)
        except subprocess.TimeoutExpired:
            guest.kill()
            output, _ = guest.communicate()
        lines = output.splitlines()
        if "@@done" not in lines:
            sys.exit(f"[bench] the guest did not finish: {output[-2000:]}")
        print(f"[bench] the guest ran {time.monotonic() - began:.0f} s", flush=True)
        failed = [line for line in lines if line.startswith("failed ")]
        if failed:
            print(f"[bench] runs that failed: {failed}", flush=True)
        return accel, trace
    sys.exit("[bench] no accelerator started the guest")


def writes(trace):
    """(seconds, port, register, value) of each parallel port write, in order."""
    found = []
    with open(trace, errors="replace") as text:
        for line in text:
            match = TRACE.search(line)
            if match:
                _, seconds, micro, address, value = match.groups()
                address = int(address, 16)
                found.append((int(seconds) + int(micro) / 1e6, address & ~7, address & 7, int(value, 16)))
    return found


def figures(trace, accel):
    events = writes(trace)
    starts = {name: [] for name in MARKS}
    by_mark = {mark: name for name, mark in MARKS.items()}
    widths = []
    pending = None   # (name, the marker's time)
    for index, (when, port, register, value) in enumerate(events):
        if port == 0x278 and register == 0:
            pending = (by_mark.get(value, "pulse"), when)
            continue
        if port != 0x378 or register != 0 or pending is None:
            continue
        name, marked = pending
        if name == "pulse":
            if value == 0x01:
                following = next((e for e in events[index + 1:] if e[1] == 0x378 and e[2] == 0), None)
                if following:
                    widths.append(following[0] - when)
            pending = None
        elif value == VALUES[name]:
            # The program's own byte: python3-parallel writes 0 first, as it opens the port.
            starts[name].append(when - marked)
            pending = None

    print(f"\nlptctl in a booted Debian 12 guest ({accel.upper()}), exec to the write as the port saw it "
          f"(QEMU's trace), interleaved:")
    print(f"  {'program':<28} {'runs':>5} {'median':>9} {'mean':>9} {'min':>9} {'max':>9}")
    medians = {}
    for name in ["lptctl", "python3-parallel", "floor"]:
        values = [1000 * seconds for seconds in starts[name]]
        if not values:
            print(f"  {name:<28} no runs found in the trace")
            continue
        medians[name] = statistics.median(values)
        label = {"lptctl": "lptctl set", "python3-parallel": "python3-parallel one-liner",
                 "floor": "floor (open, claim, write)"}[name]
        print(f"  {label:<28} {len(values):>5} {medians[name]:>7.2f}ms {statistics.mean(values):>7.2f}ms "
              f"{min(values):>7.2f}ms {max(values):>7.2f}ms")
    if {"lptctl", "python3-parallel", "floor"} <= medians.keys():
        print(f"  lptctl / python3-parallel: {medians['lptctl'] / medians['python3-parallel']:.2f} (goal <= 0.25); "
              f"lptctl / floor: {medians['lptctl'] / medians['floor']:.2f} (goal <= 1.5)")
    if widths:
        errors = [1e6 * width - 1000 for width in widths]
        print(f"\nlptctl pulse 0x01 1ms, {len(widths)} pulses: width as the port saw it, median "
              f"{statistics.median(1e6 * w for w in widths):.0f} us; error median {statistics.median(errors):+.0f} us, "
              f"worst {max(errors, key=abs):+.0f} us (goal: within 50 us median on an idle machine)")
    else:
        print("\nno pulses found in the trace")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the bench build (lptctl, bench/port_launcher, bench/floor_ppdev)")
    parser.add_argument("--work-dir", default=None, help="for the root, the image, the console and the trace")
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--pulses", type=int, default=100)
    arguments = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("lptctl_bench: making the guest's root needs root")
    work = arguments.work_dir or os.path.join(arguments.build, "lptctl-bench")
    os.makedirs(work, exist_ok=True)
    image, kernel, initrd = guest_image(arguments.build, work, arguments.rounds, arguments.pulses)
    accel, trace = boot(image, kernel, initrd, work)
    figures(trace, accel)
    os.remove(image)


if __name__ == "__main__":
    main()
