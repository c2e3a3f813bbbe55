"""The Debian package installed by apt on a fresh Debian 12 root (nothing but apt, no
recommended packages): it pulls in runtime libraries only, the installed program answers and
shows its window, and a purge leaves none of its files."""
import os
import re
import selectors
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fresh_root import FreshRoot  # noqa: E402
from xserver import XServer  # noqa: E402

DEB = os.environ["LPTPANEL_DEB"]
VERSION = os.environ["LPTPANEL_VERSION"]
APT = ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-q", "-y", "--no-install-recommends"]
# What building needs and running does not.
BUILD_TOOLS = re.compile(r"-dev$|^(gcc|g\+\+|cpp|binutils|libgcc-\d+-dev|make|cmake|ninja-build|dpkg-dev)(-|$)")


def read_line(process, timeout):
    """The first line of the process's standard output (None if none came in time), and what
    came after it."""
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    data = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not selector.select(left):
            return None, data
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        data += chunk
    selector.close()
    if b"\n" not in data:
        return None, data
    line, rest = data.split(b"\n", 1)
    return line.decode(), rest


class FreshInstall(unittest.TestCase):
    def test_install_start_and_purge(self):
        if os.geteuid() != 0:
            self.skipTest("a chroot needs root")
        started = time.monotonic()
        root = FreshRoot()
        self.addCleanup(root.remove)
        package = "/tmp/" + os.path.basename(DEB)
        shutil.copyfile(DEB, root.file(package))

        root.run([*APT, "update"], timeout=300)
        before = root.installed_packages()
        root.run([*APT, "install", package], timeout=600)
        pulled_in = root.installed_packages() - before - {"lptpanel"}
        print(f"apt-get install pulled in {len(pulled_in)} packages: {' '.join(sorted(pulled_in))}")
        self.assertEqual(sorted(name for name in pulled_in if BUILD_TOOLS.search(name)), [])

        self.assertEqual(root.run(["lptpanel", "--version"], timeout=30)[1], f"lptpanel {VERSION}\n")
        _, listed, _ = root.run(["dpkg-query", "-L", "lptpanel"], timeout=30)
        files = [name for name in listed.split("\n") if name and not os.path.isdir(root.file(name))]
        self.assertIn("/usr/bin/lptpanel", files)
        self.assertIn("/usr/lib/modules-load.d/lptpanel.conf", files)

        with XServer() as x:
            panel = root.popen(["lptpanel", "--simulate"], env={"DISPLAY": x.display},
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(FreshRoot.kill, panel)
            first, rest = read_line(panel, 30)
            self.assertEqual(first, "Out32 888 255 11111111")
            window = x.wait_for_window("Form1", timeout=30)
            x.close_window(window)
            out, err = panel.communicate(timeout=30)
            self.assertEqual(panel.returncode, 0, err.decode())
            self.assertEqual(rest + out, b"", "one write, 255, and none at exit")

        root.run([*APT, "purge", "lptpanel"], timeout=300)
        self.assertEqual([name for name in files if os.path.lexists(root.file(name))], [])
        self.assertFalse(os.path.exists(root.file("/usr/share/doc/lptpanel")))
        print(f"fresh install, start and purge: {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main(verbosity=2)
