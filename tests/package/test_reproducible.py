"""The packages of a release (LPTPANEL_RELEASE) are reproducible: the source package of
build/dist, copied to another folder and built again later by packaging/build-deb under another
umask, gives the same bytes as the packages scripts/package made."""
import difflib
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from inputs import require

DEB = os.environ["LPTPANEL_DEB"]
CTL_DEB = os.environ["LPTPANEL_CTL_DEB"]
RELEASE = os.environ["LPTPANEL_RELEASE"]
SOURCE = os.environ["LPTPANEL_SOURCE"]
DIST = os.path.dirname(DEB)
# Before any root or tool: what the test reads is there.
require(DEB, DEB.replace("/lptpanel_", "/lptpanel-dbgsym_"), CTL_DEB, CTL_DEB.replace("/lptctl_", "/lptctl-dbgsym_"),
        os.path.join(DIST, "lptpanel_*.dsc"))


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def listing(deb):
    return subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout.splitlines()


class Reproducible(unittest.TestCase):
    def test_a_second_build_elsewhere_gives_the_same_bytes(self):
        if os.geteuid() != 0:
            self.skipTest("the build's subordinate ids are root's")
        dsc = next(name for name in os.listdir(DIST) if re.fullmatch(r"lptpanel_[^~]+\.dsc", name))
        with open(os.path.join(DIST, dsc)) as file:
            parts = [dsc, *re.findall(r"(?m)^ [0-9a-f]{32} \d+ (\S+)$", file.read())]
        built = [DEB, DEB.replace("/lptpanel_", "/lptpanel-dbgsym_"),
                 CTL_DEB, CTL_DEB.replace("/lptctl_", "/lptctl-dbgsym_")]
        with tempfile.TemporaryDirectory(prefix="lptpanel-rebuild-") as work:
            elsewhere = os.path.join(work, "some", "other", "folder")
            os.makedirs(elsewhere)
            for name in parts:
                shutil.copyfile(os.path.join(DIST, name), os.path.join(elsewhere, name))
            out = os.path.join(work, "out")
            result = subprocess.run(
                ["sh", "-c", 'umask 077 && exec "$@"', "sh", os.path.join(SOURCE, "packaging/build-deb"), RELEASE,
                 os.path.join(elsewhere, dsc), out],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=1800,
                env=dict(os.environ, LC_ALL="C.UTF-8", TZ="America/New_York"), cwd=work)
            self.assertEqual(result.returncode, 0, (result.stdout + result.stderr)[-6000:])
            for deb in built:
                again = os.path.join(out, os.path.basename(deb))
                with self.subTest(os.path.basename(deb)):
                    self.assertTrue(os.path.exists(again), os.listdir(out))
                    if digest(again) != digest(deb):
                        changes = "\n".join(difflib.unified_diff(listing(deb), listing(again), lineterm=""))
                        self.fail(f"{os.path.basename(deb)} differs from its rebuild; the file lists:\n{changes}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
