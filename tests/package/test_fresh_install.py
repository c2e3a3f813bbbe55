"""The Debian packages of a release (LPTPANEL_RELEASE) installed by apt on a fresh root of that
release (nothing but apt, no recommended packages): lptpanel with lptctl pulls in runtime
libraries only, from the packages it depends on (Qt's X11 platform plugin among them, which no
linker sees), the installed program answers and shows its window with the start-up writes
first, and a purge leaves none of its files; lptctl alone pulls in no library of a desktop,
works on its simulated port, and its purge leaves none of its files either."""
import glob
import os
import re
import selectors
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci"))
from fresh_root import FreshRoot  # noqa: E402
from scenarios import startup_writes  # noqa: E402
from xserver import XServer  # noqa: E402
from inputs import require  # noqa: E402

DEB = os.environ["LPTPANEL_DEB"]
CTL_DEB = os.environ["LPTPANEL_CTL_DEB"]
RELEASE = os.environ["LPTPANEL_RELEASE"]
VERSION = os.environ["LPTPANEL_VERSION"]
APT = ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-q", "-y", "--no-install-recommends"]
# What building needs and running does not.
BUILD_TOOLS = re.compile(r"-dev$|^(gcc|g\+\+|cpp|binutils|libgcc-\d+-dev|make|cmake|ninja-build|dpkg-dev)(-|$)")
# The packages of a desktop's libraries, whatever the release calls them.
DESKTOP = re.compile(r"qt|^libx11|^libx(cb|ext|kb|render|fixes|i\d|randr|cursor|damage|composite|au|dmcp|shm)|^x11|"
                     r"wayland|gtk|gdk|^libgl|^libegl|^libdrm|fontconfig|freetype|^libdbus|mesa|^fonts-|icon-theme")
# Before any root or tool: what the test reads is there.
require(DEB, CTL_DEB)


def read_lines(process, count, timeout):
    """The first count lines of the process's standard output (fewer if no more came in time),
    and what came after them."""
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    data = b""
    deadline = time.monotonic() + timeout
    while data.count(b"\n") < count:
        left = deadline - time.monotonic()
        if left <= 0 or not selector.select(left):
            break
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        data += chunk
    selector.close()
    *lines, rest = data.split(b"\n", count)
    return [line.decode() for line in lines], rest


class FreshInstall(unittest.TestCase):
    def test_install_start_and_purge(self):
        if os.geteuid() != 0:
            self.skipTest("a chroot needs root")
        started = time.monotonic()
        root = FreshRoot(RELEASE)
        self.addCleanup(root.remove)
        packages = ["/tmp/" + os.path.basename(deb) for deb in [DEB, CTL_DEB]]
        for deb, package in zip([DEB, CTL_DEB], packages):
            shutil.copyfile(deb, root.file(package))

        root.run([*APT, "update"], timeout=300)
        before = root.installed_packages()
        root.run([*APT, "install", *packages], timeout=600)
        pulled_in = root.installed_packages() - before - {"lptpanel", "lptctl"}
        print(f"apt-get install pulled in {len(pulled_in)} packages: {' '.join(sorted(pulled_in))}")
        self.assertEqual(sorted(name for name in pulled_in if BUILD_TOOLS.search(name)), [])
        # What the package recommends is a package of this release that apt can install.
        _, recommends, _ = root.run(["dpkg-query", "-W", "-f", "${Recommends}", "lptpanel"], timeout=30)
        self.assertIn("qt6-wayland", recommends)
        for name in (word.split()[0] for word in recommends.split(",") if word.strip()):
            root.run([*APT, "install", "--simulate", name], timeout=300)

        # What the program loads comes from packages the .deb names, whatever this release
        # calls them (libqt6core6 on Debian 12, libqt6core6t64, which provides it, on 13).
        _, control, _ = root.run(["dpkg-query", "-W", "-f", "${Depends}", "lptpanel"], timeout=30)
        depends = {word for word in re.split(r"[,|]", control) for word in word.split()[:1]}
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]",
                            subprocess.run(["readelf", "-d", root.file("/usr/bin/lptpanel")], check=True,
                                           capture_output=True, text=True).stdout)
        self.assertIn("libQt6Widgets.so.6", needed)
        _, linked, _ = root.run(["ldd", "/usr/bin/lptpanel"], timeout=30)
        found = dict(re.findall(r"(?m)^\s*(\S+) => (/\S+)", linked))
        libraries = [found[name] for name in needed]
        plugins = "/usr/lib/x86_64-linux-gnu/qt6/plugins"
        for loaded in [*libraries, f"{plugins}/platforms/libqxcb.so", f"{plugins}/xcbglintegrations"]:
            with self.subTest(loaded=loaded):
                _, owners, _ = root.run(["dpkg-query", "-S", "*/" + loaded.split("/lib/", 1)[1]], timeout=30)
                owners = {owner.split(":")[0] for line in owners.splitlines() for owner in line.split(": ")[0].split(", ")}
                self.assertTrue(owners & depends, f"{loaded} from {owners}, not among {sorted(depends)}")

        # Qt's licence, where the copyright file points.
        with open(root.file("/usr/share/doc/lptpanel/copyright")) as file:
            pointer = re.search(r"/usr/share/doc/\S+/copyright", " ".join(file.read().split())).group(0)
        self.assertTrue(glob.glob(root.file(pointer)), pointer)

        self.assertEqual(root.run(["lptpanel", "--version"], timeout=30)[1], f"lptpanel {VERSION}\n")
        _, listed, _ = root.run(["dpkg-query", "-L", "lptpanel", "lptctl"], timeout=30)
        files = [name for name in listed.split("\n") if name and not os.path.isdir(root.file(name))]
        self.assertIn("/usr/bin/lptpanel", files)
        self.assertIn("/usr/bin/lptctl", files)
        self.assertIn("/usr/lib/modules-load.d/lptpanel.conf", files)

        with XServer() as x:
            panel = root.popen(["lptpanel", "--simulate"], env={"DISPLAY": x.display},
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(FreshRoot.kill, panel)
            startup, rest = read_lines(panel, len(startup_writes()), 30)
            self.assertEqual(startup, [f"Out32 888 {value} {value:08b}" for value in startup_writes()])
            window = x.wait_for_window("Form1", timeout=30)
            x.close_window(window)
            out, err = panel.communicate(timeout=30)
            self.assertEqual(panel.returncode, 0, err.decode())
            self.assertEqual(rest + out, b"", "the start-up writes, and none at exit")

        root.run([*APT, "purge", "lptpanel", "lptctl"], timeout=300)
        self.assertEqual([name for name in files if os.path.lexists(root.file(name))], [])
        self.assertFalse(os.path.exists(root.file("/usr/share/doc/lptpanel")))
        print(f"fresh install, start and purge: {time.monotonic() - started:.0f} s")

    def test_lptctl_alone_needs_no_desktop(self):
        if os.geteuid() != 0:
            self.skipTest("a chroot needs root")
        root = FreshRoot(RELEASE)
        self.addCleanup(root.remove)
        package = "/tmp/" + os.path.basename(CTL_DEB)
        shutil.copyfile(CTL_DEB, root.file(package))
        root.run([*APT, "update"], timeout=300)
        before = root.installed_packages()
        root.run([*APT, "install", package], timeout=600)
        pulled_in = root.installed_packages() - before - {"lptctl"}
        print(f"apt-get install lptctl pulled in {len(pulled_in)} packages: {' '.join(sorted(pulled_in))}")
        self.assertEqual(sorted(name for name in pulled_in if DESKTOP.search(name) or BUILD_TOOLS.search(name)), [])
        # Everything it loads is there, and none of it is a desktop's.
        _, linked, _ = root.run(["ldd", "/usr/bin/lptctl"], timeout=30)
        self.assertNotIn("not found", linked)
        self.assertEqual([line for line in linked.splitlines() if DESKTOP.search(line.split("=>")[0].strip())], [])

        self.assertEqual(root.run(["lptctl", "--version"], timeout=30)[1], f"lptctl {VERSION}\n")
        # The simulated port keeps its registers in the user's runtime folder, from call to call.
        simulated = {"XDG_RUNTIME_DIR": "/tmp/runtime"}
        root.run(["install", "-d", "-m", "700", "/tmp/runtime"], timeout=30)
        root.run(["lptctl", "--simulate", "set", "0xA5"], env=simulated, timeout=30)
        self.assertEqual(root.run(["lptctl", "--simulate", "get", "data"], env=simulated, timeout=30)[1], "165\n")

        _, listed, _ = root.run(["dpkg-query", "-L", "lptctl"], timeout=30)
        files = [name for name in listed.split("\n") if name and not os.path.isdir(root.file(name))]
        root.run([*APT, "purge", "lptctl"], timeout=300)
        self.assertEqual([name for name in files if os.path.lexists(root.file(name))], [])
        self.assertFalse(os.path.exists(root.file("/usr/share/doc/lptctl")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
