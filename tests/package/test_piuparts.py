"""piuparts on the package of a release (LPTPANEL_RELEASE), from a fresh root of that release
(mmdebstrap --variant=apt, the tarball the fresh-install test uses too): the package and its
debug symbols installed and purged, with no file left, changed or removed that the release's
own packages did not leave; and, where an earlier release has a package (LPTPANEL_EARLIER_DEB,
LPTPANEL_EARLIER_RELEASE), the upgrade of a system with that package on it to this release
and then to this release's package, and the purge after it."""
import glob
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci"))
from debian_tools import FRESH_MACHINE  # noqa: E402
from fresh_root import archive_proxy_url, tarball  # noqa: E402
from inputs import require  # noqa: E402

DEB = os.environ["LPTPANEL_DEB"]
CTL_DEB = os.environ["LPTPANEL_CTL_DEB"]
RELEASE = os.environ["LPTPANEL_RELEASE"]
# Only for the upgrade test.
EARLIER_DEB = os.environ.get("LPTPANEL_EARLIER_DEB")
EARLIER_CTL_DEB = os.environ.get("LPTPANEL_EARLIER_CTL_DEB")
EARLIER_RELEASE = os.environ.get("LPTPANEL_EARLIER_RELEASE")


def dbgsym(deb):
    name = os.path.basename(deb)
    return os.path.join(os.path.dirname(deb), name.replace("_", "-dbgsym_", 1))


# Before any root or tool: what the test reads is there.
require(DEB, dbgsym(DEB), CTL_DEB, dbgsym(CTL_DEB), *[deb for deb in (EARLIER_DEB, EARLIER_CTL_DEB) if deb])


def unpacked_root(release, work):
    """A fresh root of release unpacked into work/root, and the mirror its apt sources name."""
    root = os.path.join(work, "root")
    os.makedirs(root)
    subprocess.run(["tar", "-xf", tarball(release, **FRESH_MACHINE), "-C", root], check=True, timeout=300)
    # One-line sources or deb822 ones, as the release's or the host's mmdebstrap writes them.
    sources = ""
    for name in ["etc/apt/sources.list", *sorted(glob.glob(os.path.join(root, "etc/apt/sources.list.d/*")))]:
        if os.path.isfile(os.path.join(root, name)):
            with open(os.path.join(root, name)) as file:
                sources += file.read() + "\n"
    one_line = re.search(r"(?m)^deb\s+(?:\[[^]]*\]\s+)?(\S+)\s+" + release + r"\s", sources)
    stanza = re.search(r"(?ms)^URIs:\s*(\S+)\s*\nSuites:\s*" + release + r"\b", sources)
    return root, (one_line or stanza).group(1)


def piuparts(arguments, work):
    """Runs piuparts; its status and its log. Its apt downloads through the tests' caching proxy
    (it empties its own archive as it goes), where one runs."""
    log = os.path.join(work, "piuparts.log")
    proxy = archive_proxy_url()
    return _piuparts((["--proxy", proxy] if proxy else []) + arguments, work, log)


def _piuparts(arguments, work, log):
    result = subprocess.run(
        # --hard-link: the root it starts from is a copy of the test's own, thrown away after it.
        ["piuparts", "--tmpdir", work, "--log-file", log, "--no-eatmydata", "--hard-link",
         # Debian 13's debconf keeps this folder once any package's scripts have used it (the
         # dependencies' do; lptpanel has no maintainer scripts), and piuparts does not ignore it.
         "--ignore", "/var/cache/debconf/tmp.ci/", *arguments],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=1500,
        env=dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", LANGUAGE=""))
    return result.returncode, result.stdout


class Piuparts(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("piuparts needs root")
        self.started = time.monotonic()

    def tearDown(self):
        print(f"{self.id().split('.')[-1]} on {RELEASE}: {time.monotonic() - self.started:.0f} s")

    def assert_passed(self, status, log):
        # piuparts' verdicts first, then how it ended.
        verdicts = "\n".join(re.findall(r"(?m)^.*\b(?:ERROR|FAIL|WARN)\b.*(?:\n[ \t].*)*", log))
        self.assertEqual(status, 0, verdicts[-6000:] + "\n...\n" + log[-3000:])
        self.assertRegex(log, r"(?m)PASS: All tests\.?$", log[-8000:])

    def test_install_and_purge(self):
        with tempfile.TemporaryDirectory(prefix="lptpanel-piuparts-") as work:
            root, mirror = unpacked_root(RELEASE, work)
            status, log = piuparts(["--existing-chroot", root, "--distribution", RELEASE, "--mirror", mirror,
                                    # The root's sources: its release with the updates and the security archive.
                                    "--keep-sources-list", "--no-upgrade-test",
                                    DEB, dbgsym(DEB), CTL_DEB, dbgsym(CTL_DEB)], work)
        self.assert_passed(status, log)
        for name in ["lptpanel", "lptpanel-dbgsym", "lptctl", "lptctl-dbgsym"]:
            self.assertIn(f"Setting up {name} (", log)

    def test_upgrade_from_the_earlier_release(self):
        self.assertTrue(EARLIER_DEB and EARLIER_CTL_DEB and EARLIER_RELEASE,
                        "LPTPANEL_EARLIER_DEB, LPTPANEL_EARLIER_CTL_DEB and LPTPANEL_EARLIER_RELEASE name them")
        with tempfile.TemporaryDirectory(prefix="lptpanel-piuparts-") as work:
            root, mirror = unpacked_root(EARLIER_RELEASE, work)
            # The earlier release's package, where apt of the earlier release finds it.
            archive = os.path.join(work, "earlier")
            os.makedirs(archive)
            for deb in [EARLIER_DEB, EARLIER_CTL_DEB]:
                os.link(deb, os.path.join(archive, os.path.basename(deb)))
            packages = subprocess.run(["dpkg-scanpackages", "--multiversion", "."], cwd=archive, check=True,
                                      capture_output=True, text=True).stdout
            with open(os.path.join(archive, "Packages"), "w") as file:
                file.write(packages)
            status, log = piuparts(["--existing-chroot", root, "--mirror", mirror,
                                    "--distribution", EARLIER_RELEASE, "--distribution", RELEASE,
                                    "--bindmount", archive, "--extra-repo", f"deb [trusted=yes] file://{archive} ./",
                                    DEB, CTL_DEB], work)
        self.assert_passed(status, log)
        earlier_version = subprocess.run(["dpkg-deb", "-f", EARLIER_DEB, "Version"], check=True,
                                         capture_output=True, text=True).stdout.strip()
        version = subprocess.run(["dpkg-deb", "-f", DEB, "Version"], check=True, capture_output=True,
                                 text=True).stdout.strip()
        # The earlier package went in first, and this one replaced it.
        for name in ["lptpanel", "lptctl"]:
            self.assertIn(f"{name} ({earlier_version})", log)
            self.assertRegex(log, rf"Unpacking {name} \({re.escape(version)}\) over \({re.escape(earlier_version)}\)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
