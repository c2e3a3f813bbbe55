#!/usr/bin/env python3
"""lptctl as a user of a machine without a desktop gets it: its Debian package alone installed with
apt on a Debian system (12 or 13, the release's own kernel, systemd and udev, nothing of a
desktop) that boots in QEMU, with the emulated ISA parallel ports of run_system_test.py (0x378,
IRQ 7, and 0x278, polled). The package's modules-load.d file loads ppdev at boot, udev gives the
devices to lp, and a member of lp uses lptctl without root: each run's output, status and the
writes QEMU traced for it, a user outside lp, the second port, German.

Steps as run_system_test.py's (whose guest, boot and disk image this uses), with a root of its
own (mmdebstrap: kernel, systemd, udev; cached) and a shell script for the checks in the guest.
Exit status 0 only if every check holds.
"""
import argparse
import glob
import json
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_system_test as system  # noqa: E402
from run_system_test import Check_List, Step_Failed, data_values, fresh_root, in_root, say  # noqa: E402

MEMBER, OUTSIDER = "ctlmember", "outsider"
CHECKS = "/usr/local/lib/lptctl-system/checks.sh"
UNIT = "lptctl-system-checks.service"
HOME_PORT, OTHER_PORT = system.HOME_PORT, system.OTHER_PORT
# One CPU: lptctl's runs one after another have little to run side by side, and under TCG on two
# busy host cores its guest took a tenth less CPU with one than with two (see run_system_test.py).
GUEST_CPUS = 1
# The X libraries by their own names (libxxhash0, a hash, is none of them).
DESKTOP = re.compile(r"qt|^libx11|^libx(cb|ext|kb|render|fixes|i\d|randr|cursor|damage|composite|au|dmcp|shm)|^x11|"
                     r"wayland|gtk|gdk|^libgl|^libegl|^libdrm|fontconfig|freetype|mesa|^fonts-")


def guest_root(tarball, deb, work_dir, suite):
    step = "guest root"
    archives = fresh_root.apt_archives(suite)
    root = os.path.join(work_dir, "root")
    system.run(step, ["rm", "-rf", "--one-file-system", root, *glob.glob(root + ".old.*")])
    os.makedirs(root)
    system.run(step, ["tar", "-x", "-p", "--numeric-owner", "-f", tarball, "-C", root])
    shutil.copy(deb, os.path.join(root, "tmp", os.path.basename(deb)))
    shutil.copy("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))
    in_cache = os.path.join(root, "var", "cache", "apt", "archives")
    for package in glob.glob(os.path.join(archives, "*.deb")):
        try:
            os.link(package, os.path.join(in_cache, os.path.basename(package)))
        except OSError:
            shutil.copy(package, in_cache)
    say(step, f"apt-get install --no-install-recommends ./{os.path.basename(deb)} in it")
    installed = in_root("install", root, f"""
        apt-get update -q >/dev/null
        apt-get install -y -q --no-install-recommends /tmp/{os.path.basename(deb)} >/tmp/apt-install.log 2>&1 \
            || {{ cat /tmp/apt-install.log; exit 1; }}
        sed -n 's/^Setting up \\([^ ]*\\) .*/\\1/p' /tmp/apt-install.log
        rm /tmp/{os.path.basename(deb)} /tmp/apt-install.log
        rm -rf /var/lib/apt/lists/*
        sed -i 's/^# *\\(de_DE.UTF-8 UTF-8\\)/\\1/' /etc/locale.gen
        locale-gen >/dev/null
        useradd --create-home --groups lp {MEMBER}
        useradd --create-home {OUTSIDER}
        """)
    fresh_root.keep_packages(in_cache, suite)
    for package in glob.glob(os.path.join(in_cache, "*.deb")):
        os.remove(package)
    say(step, f"installed: {' '.join(installed.split())}")
    os.makedirs(os.path.join(root, os.path.dirname(CHECKS).lstrip("/")))
    shutil.copy(os.path.join(HERE, "lptctl_guest_checks.sh"), os.path.join(root, CHECKS.lstrip("/")))
    os.chmod(os.path.join(root, CHECKS.lstrip("/")), 0o755)
    system.boot_into_checks(root, UNIT, system.UNIT_TEXT.replace("lptpanel system checks", "lptctl system checks")
                            .replace(f"/usr/bin/python3 {system.CHECKS_DIR}/guest_checks.py", CHECKS),
                            "lptctl-guest")
    return root


class Checks(Check_List):
    def __init__(self, guest):
        super().__init__()
        self.guest = guest

    def report(self, name):
        facts = self.guest.reports.get(name)
        if facts is None:
            self.check(name, False, "no report")
            return {"status": None, "out": "", "err": ""}
        return facts

    def run(self, name, out, data=(), port=HOME_PORT):
        """A run that succeeded with exactly this output and these data writes on port, and
        nothing on the other port."""
        facts = self.report(name)
        say(name, f"exit {facts['status']}, out {facts['out']!r}, err {facts['err']!r}")
        self.check(name, (facts["status"], facts["out"], facts["err"]) == (0, out, ""), f"wanted exit 0, out {out!r}")
        writes = self.guest.between(f"{name}:start", f"{name}:end") or []
        self.check(name, data_values(writes, port) == list(data), f"data writes {data_values(writes, port)}, "
                                                                  f"expected {list(data)}")
        other = OTHER_PORT if port == HOME_PORT else HOME_PORT
        self.check(name, data_values(writes, other) == [], f"the other port was written: {writes}")
        return facts

    def failed_run(self, name, words):
        facts = self.report(name)
        say(name, f"exit {facts['status']}, out {facts['out']!r}, err {facts['err']!r}")
        self.check(name, facts["status"] == 1 and facts["out"] == "" and len(facts["err"].splitlines()) == 1,
                   "wanted exit 1 and one line on standard error")
        self.check(name, all(word in facts["err"] for word in words), f"the message lacks one of {words}")
        writes = self.guest.between(f"{name}:start", f"{name}:end") or []
        self.check(name, [w for w in writes if w.register == 0] == [], f"data written: {writes}")
        return facts

    def system(self, version):
        modules = self.report("modules")["out"].split()
        self.check("boot", {"parport", "parport_pc", "ppdev"} <= set(modules), f"loaded at boot: {modules}")
        devices = self.report("devices")["out"].splitlines()
        self.check("boot", devices == ["/dev/parport0 lp 660", "/dev/parport1 lp 660"], f"devices: {devices}")
        installed = self.report("installed")["out"].split()
        self.check("installed", "lptctl" in installed and "lptpanel" not in installed, f"{installed}")
        desktop = [name for name in installed if DESKTOP.search(name)]
        self.check("installed", desktop == [], f"a desktop's packages on the machine: {desktop}")
        self.check("member", "lp" in self.report("member")["out"].split(), f"{self.report('member')}")
        self.run("version", f"lptctl {version}")

    def commands(self):
        self.run("list", "parport0 888 0x378 /dev/parport0\nparport1 632 0x278 /dev/parport1")
        self.run("set", "", [0x5A])
        self.run("get", "90")
        self.run("pins", "", [0xDA])
        self.run("get-pins", "0 1 218")
        self.run("pulse", "", [0x01, 0xDA])
        self.run("get-after-pulse", "218")
        self.run("second-port", "", [0x27], port=OTHER_PORT)
        self.run("second-device", "39", port=OTHER_PORT)
        self.failed_run("outsider", ["/dev/parport0", "lp"])
        english = self.failed_run("no-port", ["956"])
        german = self.failed_run("no-port-de", ["956"])
        self.check("German", german["err"] != english["err"], f"the same message in German: {german['err']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--suite", required=True, choices=system.DEBIAN_RELEASES, help="the guest's Debian release")
    parser.add_argument("--deb", required=True, help="the lptctl package (of that release) to install")
    parser.add_argument("--version", required=True, help="what lptctl --version names")
    parser.add_argument("--work-dir", required=True, help="for the root, the disk image, the console and the trace")
    arguments = parser.parse_args()
    cache = system.download_cache("LPTPANEL_SYSTEM_CACHE", "lptpanel-system")
    os.makedirs(arguments.work_dir, exist_ok=True)
    began = time.monotonic()
    try:
        if not os.path.exists(arguments.deb):
            raise Step_Failed("package", f"{arguments.deb} does not exist: scripts/package makes it")
        if os.geteuid() != 0:
            raise Step_Failed("guest root", "making the guest's root (chroot, file owners) needs root")
        say("base root", f"mmdebstrap --variant=apt {arguments.suite} with {', '.join(system.SERVER_PACKAGES)}, unless cached")
        tarball = fresh_root.tarball(arguments.suite, **system.server_root(cache))
        root = guest_root(tarball, arguments.deb, arguments.work_dir, arguments.suite)
        image, kernel, initrd = system.disk_image(root, arguments.work_dir)
        guest = system.boot(image, kernel, initrd, arguments.work_dir, cpus=GUEST_CPUS)
        with open(os.path.join(arguments.work_dir, "reports.json"), "w") as saved:
            json.dump(guest.reports, saved, indent=1)
        checks = Checks(guest)
        checks.check("guest", guest.done and not guest.errors,
                     f"the guest's checks did not run to the end: {guest.errors or guest.console_tail(40)}")
        checks.system(arguments.version)
        checks.commands()
    except Step_Failed as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    if checks.failures:
        print(f"FAILED: {len(checks.failures)} check(s):\n  " + "\n  ".join(checks.failures), flush=True)
        return 1
    os.remove(image)
    say("done", f"every check held ({time.monotonic() - began:.0f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
