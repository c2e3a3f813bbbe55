"""The README's run command on a fresh root of a release (LPTPANEL_RELEASE) that has only apt
(no compiler, cmake or git): scripts/run installs what it needs, builds the program and shows the panel, here on the
simulated port (the root's machine has no port at 888), on the test's X server."""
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


class FreshRun(unittest.TestCase):
    def test_run_command_installs_builds_and_shows_the_panel(self):
        if os.geteuid() != 0:
            self.skipTest("a chroot needs root")
        if has_parallel_port_at(888):
            self.skipTest("this machine has a port at 888: scripts/run would drive it")
        started = time.monotonic()
        root = FreshRoot(RELEASE)
        self.addCleanup(root.remove)
        for tool in ["cc", "c++", "cmake", "ninja", "git"]:
            self.assertFalse(os.path.lexists(root.file(f"/usr/bin/{tool}")), f"a fresh root has no {tool}")
        copy_tree(root.file(TREE))

        with XServer() as x:
            log_path = os.path.join(root.path, "run.log")
            with open(log_path, "wb") as log:
                run = root.popen(["sh", "-c", f"cd {TREE} && exec scripts/run"], env={"DISPLAY": x.display},
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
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

            def report():
                with open(log_path, "rb") as log:
                    errors = log.read().decode(errors="replace")
                return f"stdout:\n{output.decode(errors='replace')[-4000:]}\nstderr:\n{errors[-4000:]}"

            trace = re.findall(r"(?m)^Out32 .*$", output.decode(errors="replace"))
            self.assertTrue(trace, "no trace within 20 minutes\n" + report())
            print(f"installed and built in {time.monotonic() - started:.0f} s")
            window = x.wait_for_window("Form1", timeout=30)
            self.assertEqual(trace[0], "Out32 888 255 11111111", report())
            x.close_window(window)
            try:
                rest, _ = run.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.fail("the panel did not end on the close request\n" + report())
            self.assertEqual(run.returncode, 0, report())
            trace = re.findall(r"(?m)^Out32 .*$", (output + rest).decode(errors="replace"))
            self.assertEqual(trace, ["Out32 888 255 11111111"], "one write, 255, and none at exit")
        # Only the program was built: the tests need packages a fresh machine lacks.
        self.assertTrue(os.path.exists(root.file(f"{TREE}/build/linux/lptpanel")))
        self.assertFalse(os.path.exists(root.file(f"{TREE}/build/linux/tests")))
        print(f"the run command on a fresh root: {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main(verbosity=2)
