"""The packages' own tests (debian/tests) as Debian runs them: autopkgtest, with its unshare
backend (in a chroot, which can make no user namespace: its chroot backend, from the same
tarball), installs the packages of a release (LPTPANEL_RELEASE), lptpanel and lptctl, in a root
of that release and runs each test there. Every test passes; only where this machine has a port
at 888 may the no-port tests skip themselves."""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci"))
from debian_tools import autopkgtest_root, unpacked_root, user_namespaces_work, with_system_mounts  # noqa: E402
from fresh_root import tarball  # noqa: E402
from machine import has_parallel_port_at  # noqa: E402
from inputs import require  # noqa: E402

DEB = os.environ["LPTPANEL_DEB"]
CTL_DEB = os.environ["LPTPANEL_CTL_DEB"]
RELEASE = os.environ["LPTPANEL_RELEASE"]
SOURCE = os.environ["LPTPANEL_SOURCE"]
DIST = os.path.dirname(DEB)
# Before any root or tool: what the test reads is there.
require(DEB, CTL_DEB, os.path.join(DIST, "lptpanel_*.dsc"))


def tests_control():
    """(test names, the packages they depend on beside the package itself) of debian/tests."""
    with open(os.path.join(SOURCE, "debian/tests/control")) as file:
        text = re.sub(r"(?m)^#.*\n", "", file.read())
    names, depends = [], set()
    for stanza in re.split(r"\n\s*\n", text.strip()):
        fields = dict(re.findall(r"(?ms)^(\S+):\s*(.*?)(?=^\S|\Z)", stanza + "\n"))
        names += fields["Tests"].split()
        depends |= {word.split()[0] for word in fields.get("Depends", "").split(",") if word.strip()}
    return names, depends - {"lptpanel", "lptctl", "@"}


def package_depends():
    """The names of the packages the .debs depend on (the first of each alternative), but each other."""
    names = set()
    for deb in [DEB, CTL_DEB]:
        field = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], check=True, capture_output=True, text=True).stdout
        names |= {word.split("|")[0].split()[0] for word in field.split(",") if word.strip()}
    return names - {"lptctl"}


class Autopkgtest(unittest.TestCase):
    def test_debian_tests_pass_in_a_root_of_the_release(self):
        if os.geteuid() != 0:
            self.skipTest("the subordinate ids of root's are what the unshare backend maps")
        names, depends = tests_control()
        self.assertEqual(sorted(names), ["lptctl-manual-page", "lptctl-no-port", "lptctl-simulated-port",
                                         "manual-page", "no-port", "simulated-port", "version"])
        started = time.monotonic()
        root = tarball(RELEASE, **autopkgtest_root(depends, package_depends()))
        dsc = next(name for name in os.listdir(DIST) if re.fullmatch(r"lptpanel_[^~]+\.dsc", name))
        with tempfile.TemporaryDirectory(prefix="lptpanel-autopkgtest-") as work:
            subprocess.run(["dpkg-source", "--no-check", "-x", os.path.join(DIST, dsc), f"{work}/source"],
                           check=True, stdout=subprocess.DEVNULL)
            command = ["autopkgtest", "--output-dir", f"{work}/out", DEB, CTL_DEB, f"{work}/source/", "--"]
            run = dict(stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=900,
                       env=dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", LANGUAGE=""))
            if user_namespaces_work():
                result = subprocess.run([*command, "unshare", "--release", RELEASE, "--tarball", root], **run)
            else:
                with unpacked_root(root) as folder:
                    result = subprocess.run(with_system_mounts(folder, [*command, "chroot", folder]), **run)
            log = result.stdout + result.stderr
            with open(f"{work}/out/summary") as file:
                summary = dict(re.findall(r"(?m)^(\S+)\s+(PASS|FAIL|SKIP|FLAKY)\b", file.read()))
        print(log[-4000:])
        expected = {name: "PASS" for name in names}
        # A port at 888 here is one in the test bed too (it sees this machine's /proc).
        for name in ["no-port", "lptctl-no-port"]:
            if has_parallel_port_at(888) and summary.get(name) == "SKIP":
                expected[name] = "SKIP"
        self.assertEqual(summary, expected, log[-6000:])
        self.assertEqual(result.returncode, 2 if "SKIP" in summary.values() else 0, log[-6000:])
        # What each test says it checked, so that a test that did nothing cannot pass.
        for line in ["simulated-port: the start-up write before the window, and box 3 by a click: ok",
                     "no-port: the message box, one line on standard error, status 1: ok",
                     "version: lptpanel " + os.environ["LPTPANEL_VERSION"],
                     "lptctl-simulated-port: set, get, pins, pulse and watch on the simulated port: ok",
                     "lptctl-no-port: one line on standard error, status 1, nothing written: ok"]:
            if expected.get(line.split(":")[0]) == "PASS":
                self.assertIn(line, log)
        self.assertRegex(log, r"(?m)^manual-page: [1-9]\d* options described: ok")
        self.assertRegex(log, r"lptctl-manual-page: [1-9]\d* options described in English and German: ok")
        print(f"autopkgtest on {RELEASE}: {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main(verbosity=2)
