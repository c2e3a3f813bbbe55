"""The README's run command on a fresh root of a release (LPTPANEL_RELEASE) that has only apt
(no compiler, cmake or git): scripts/run installs what it needs, builds the program and shows the panel, here on the
simulated port (the root's machine has no port at 888), on the test's X server; first for a German user who may
sudo (its own lines in German, apt's and the build's output kept in its log), then for root in its own copy of
that built tree, which it must find built."""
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
from checkout import source_files  # noqa: E402
from fresh_root import FreshRoot  # noqa: E402
from machine import has_parallel_port_at  # noqa: E402
from xserver import XServer  # noqa: E402

SOURCE = os.environ["LPTPANEL_SOURCE"]
RELEASE = os.environ["LPTPANEL_RELEASE"]
TREE = "/root/lptpanel"


def copy_tree(destination):
    for name in source_files(SOURCE):
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, name), target, follow_symlinks=False)


USER = "lptuser"
USER_TREE = f"/home/{USER}/lptpanel"
# What scripts/run says in German first, before gettext is installed, and on its way and as its last line.
GERMAN_FIRST_LINE = ("run: installiere, was das Bauen braucht, und baue lptpanel mit seinen Übersetzungen "
                     "(Ausgabe in build/run.log)")
GERMAN_LINES = ["run: hier ist keine parallele Schnittstelle an 888",
                "run: starte lptpanel an der simulierten Schnittstelle: jeder Schreibzugriff wird ausgegeben, "
                "keine Leitung wird geschaltet"]
# apt's and ninja's lines, which stay in build/run.log.
BUILD_OUTPUT = re.compile(r"(?m)^(Get:|Holen:|Setting up|Richte |Unpacking|Entpacke|\[\d+/\d+\]|-- )")


class FreshRun(unittest.TestCase):
    def run_and_close(self, root, x, command, env=None, shown_at=None):
        """scripts/run by command (a list, chrooted; shown_at as FreshRoot.popen's) until the panel's
        window shows; then its close request. (stdout's trace lines, stderr, the status.)"""
        log_path = os.path.join(root.path, f"run-{len(os.listdir(root.path))}.log")
        with open(log_path, "wb") as log:
            run = root.popen(command, env=env, shown_at=shown_at, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=log)
        self.addCleanup(FreshRoot.kill, run)
        # Everything before the trace is the installation and the build.
        selector = selectors.DefaultSelector()
        selector.register(run.stdout, selectors.EVENT_READ)
        output = b""
        deadline = time.monotonic() + 1200
        while not re.search(rb"(?m)^Out32 .*\n", output) and time.monotonic() < deadline:
            if selector.select(max(0.0, deadline - time.monotonic())):
                chunk = os.read(run.stdout.fileno(), 65536)
                if not chunk:
                    break
                output += chunk

        def errors():
            with open(log_path, "rb") as log:
                return log.read().decode(errors="replace")

        def report():
            return f"stdout:\n{output.decode(errors='replace')[-4000:]}\nstderr:\n{errors()[-4000:]}"

        trace = re.findall(r"(?m)^Out32 .*$", output.decode(errors="replace"))
        self.assertTrue(trace, "no trace within 20 minutes\n" + report())
        window = x.wait_for_window("Form1", timeout=30)
        self.assertEqual(trace[0], "Out32 888 255 11111111", report())
        x.close_window(window)
        try:
            rest, _ = run.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the panel did not end on the close request\n" + report())
        return re.findall(r"(?m)^Out32 .*$", (output + rest).decode(errors="replace")), errors(), run.returncode

    def test_run_command_installs_builds_and_shows_the_panel(self):
        """As a German user who may sudo, on the fresh root; then as root, in a copy of its own."""
        if os.geteuid() != 0:
            self.skipTest("a chroot needs root")
        if has_parallel_port_at(888):
            self.skipTest("this machine has a port at 888: scripts/run would drive it")
        started = time.monotonic()
        root = FreshRoot(RELEASE)
        self.addCleanup(root.remove)
        for tool in ["cc", "c++", "cmake", "ninja", "git"]:
            self.assertFalse(os.path.lexists(root.file(f"/usr/bin/{tool}")), f"a fresh root has no {tool}")
        # A user who may sudo, as the installer makes the first one, with German as the language.
        root.run(["sh", "-c", "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
                              f"--no-install-recommends sudo passwd && useradd -m -s /bin/bash {USER} && "
                              f"echo '{USER} ALL=(ALL) NOPASSWD:ALL' >/etc/sudoers.d/{USER}"], timeout=600)
        copy_tree(root.file(USER_TREE))
        root.run(["chown", "-R", f"{USER}:", f"/home/{USER}"], timeout=60)

        with XServer() as x:
            trace, errors, status = self.run_and_close(
                root, x, ["su", "-", USER, "-c",
                          f"cd {USER_TREE} && DISPLAY={x.display} LANG=de_DE.UTF-8 CI=true exec scripts/run"])
            self.assertEqual(status, 0, errors)
            self.assertEqual(trace, ["Out32 888 255 11111111"], "one write, 255, and none at exit")
            lines = [line for line in errors.splitlines() if line.startswith("run: ")]
            self.assertEqual(lines[0], GERMAN_FIRST_LINE, errors)
            self.assertEqual(lines[-2:], GERMAN_LINES, errors)
            self.assertIsNone(BUILD_OUTPUT.search(errors), "the installation's and build's output stays in the log")
            with open(root.file(f"{USER_TREE}/build/run.log"), errors="replace") as log:
                self.assertRegex(log.read(), BUILD_OUTPUT)
            print(f"installed and built as a user who may sudo in {time.monotonic() - started:.0f} s")

            # Root's own copy is the user's tree as its run left it, built, shown to root's run at the path
            # it was built at, so that CMake takes the build for its own: the same sources built again by
            # the same compiler would show nothing the user's build has not. Root's run still installs what
            # is missing (nothing, here), configures, builds what is out of date and starts the panel.
            subprocess.run(["cp", "-a", root.file(USER_TREE), root.file(TREE)], check=True, timeout=120)
            root.run(["chown", "-R", "root:root", TREE], timeout=60)
            built = os.stat(root.file(f"{TREE}/build/linux/lptpanel")).st_mtime_ns
            trace, errors, status = self.run_and_close(root, x, ["sh", "-c", f"cd {USER_TREE} && exec scripts/run"],
                                                       env={"DISPLAY": x.display}, shown_at=(TREE, USER_TREE))
            self.assertEqual(status, 0, errors)
            self.assertEqual(trace, ["Out32 888 255 11111111"], "one write, 255, and none at exit")
            lines = [line for line in errors.splitlines() if line.startswith("run: ")]
            self.assertEqual(lines[-1], "run: starting lptpanel on the simulated port: each write is printed, no line "
                                        "is switched", errors)
            self.assertEqual(os.stat(root.file(f"{TREE}/build/linux/lptpanel")).st_mtime_ns, built,
                             "a built tree's run builds nothing again")
        # Only the program was built: the tests need packages a fresh machine lacks.
        for tree in (TREE, USER_TREE):
            self.assertTrue(os.path.exists(root.file(f"{tree}/build/linux/lptpanel")))
            self.assertFalse(os.path.exists(root.file(f"{tree}/build/linux/tests")))
        print(f"the run command on a fresh root: {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main(verbosity=2)
