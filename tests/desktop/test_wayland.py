"""The real binary on a headless Wayland compositor (weston): native with Qt's Wayland plugin,
at scale 1 and 2, as the protocol shows it (WAYLAND_DEBUG); and without the plugin (a plugin
folder that lacks it), with XWayland and without, the start or the message that names why not."""
import ctypes
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# WAYLAND_DEBUG names objects as interface@id (libwayland 1.21, Debian 12) or interface#id (1.23,
# Debian 13): the patterns take either.
from test_themes import qt_plugin_folder  # noqa: E402
from own_settings import use_own_settings_folder  # noqa: E402

use_own_settings_folder()

LPTPANEL = os.environ["LPTPANEL"]
START_UP = "Out32 888 255 11111111"


def _die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def wait_for(condition, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {what}")
        time.sleep(0.05)


class Weston:
    """A headless weston of the test's own, in a private runtime folder."""

    def __init__(self, scale=1, xwayland=False):
        self.runtime = tempfile.TemporaryDirectory()
        os.chmod(self.runtime.name, 0o700)
        self.socket = "lptpanel-test"
        self.log = os.path.join(self.runtime.name, "weston.log")
        command = ["weston", "--backend=headless-backend.so", f"--socket={self.socket}", f"--scale={scale}",
                   "--idle-time=0", f"--log={self.log}"]
        if xwayland:
            command.append("--xwayland")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime.name
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime.name, self.socket)), "weston's socket")
        self.x_display = None
        if xwayland:
            # weston says which X display its XWayland listens on.
            def listening():
                with open(self.log) as log:
                    found = re.search(r"xserver listening on display (:\d+)", log.read())
                self.x_display = found and found.group(1)
                return self.x_display
            wait_for(listening, "XWayland's display")

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "XDG_", "LC_", "LANG")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=self.runtime.name, WAYLAND_DISPLAY=self.socket, LANG="C.UTF-8",
                   LC_ALL="C.UTF-8", LANGUAGE="C", **extra)
        return env

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.runtime.cleanup()


def run_until(command, env, done, timeout=30.0):
    """Runs command with standard output and error in one pipe (their order kept) until done(text)
    holds or it ends; returns (status, or None where it was still running and is ended now, text,
    whether done held)."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    text = b""
    deadline = time.monotonic() + timeout
    ended = reached = False
    while not ended and time.monotonic() < deadline:
        reached = bool(done(text.decode(errors="replace")))
        if reached:
            break
        # done may look elsewhere than at the output (at the X server, say): look again soon.
        if selector.select(0.1):
            chunk = os.read(process.stdout.fileno(), 65536)
            ended = not chunk
            text += chunk
    selector.close()
    status = process.wait(timeout=10) if ended else None
    if status is None:
        process.terminate()
        text += process.communicate(timeout=10)[0]
    process.stdout.close()
    return status, text.decode(errors="replace"), reached


def program_without_wayland_plugin(folder):
    """A copy of lptpanel whose qt.conf gives it a plugin folder like Qt's own, but for the
    Wayland platform plugins."""
    system = qt_plugin_folder()
    plugins = os.path.join(folder, "plugins")
    os.makedirs(os.path.join(plugins, "platforms"))
    for name in os.listdir(system):
        if name != "platforms":
            os.symlink(os.path.join(system, name), os.path.join(plugins, name))
    left_out = []
    for name in os.listdir(os.path.join(system, "platforms")):
        if "wayland" in name:
            left_out.append(name)
        else:
            os.symlink(os.path.join(system, "platforms", name), os.path.join(plugins, "platforms", name))
    assert left_out, "no Wayland platform plugin to leave out: qt6-wayland is missing"
    program = os.path.join(folder, "lptpanel")
    shutil.copy(LPTPANEL, program)
    with open(os.path.join(folder, "qt.conf"), "w") as conf:
        conf.write(f"[Paths]\nPlugins={plugins}\n")
    return program


class Wayland(unittest.TestCase):
    def test_native_on_wayland_at_scale_1_and_2(self):
        for scale in (1, 2):
            with self.subTest(scale=scale):
                weston = Weston(scale=scale)
                try:
                    status, text, shown = run_until([LPTPANEL, "--simulate"], weston.env(WAYLAND_DEBUG="client"),
                                                    lambda t: re.search(r"wl_surface[@#]\d+\.attach\(wl_buffer", t))
                finally:
                    weston.close()
                self.assertEqual((status, shown), (None, True), text)
                lines = text.splitlines()
                protocol = [line for line in lines if line.startswith("[")]
                # Nothing but the protocol and the trace: no warning of Qt's.
                self.assertEqual([line for line in lines if not line.startswith("[")], [START_UP])
                toplevel = next(i for i, line in enumerate(lines) if ".get_toplevel(" in line)
                self.assertLess(lines.index(START_UP), toplevel, "255 is written before the toplevel exists")
                self.assertTrue(any('.set_title("Form1")' in line for line in protocol))
                self.assertTrue(any('.set_app_id("org.lptpanel.lptpanel")' in line for line in protocol))
                # Sharp: the buffer has a pixel per device pixel of the window (however the client
                # tells the compositor its scale: wl_surface.set_buffer_scale or a viewport).
                geometry = next(tuple(map(int, m.groups())) for line in protocol
                                for m in [re.search(r"\.set_window_geometry\(\d+, \d+, (\d+), (\d+)\)", line)] if m)
                buffer = next(tuple(map(int, m.groups())) for line in protocol
                              for m in [re.search(r"\.create_buffer\(new id wl_buffer[@#]\d+, \d+, (\d+), (\d+),", line)]
                              if m)
                self.assertEqual(buffer, (geometry[0] * scale, geometry[1] * scale))
                self.assertGreaterEqual(geometry, (233, 113))

    def test_without_the_wayland_plugin(self):
        missing = ("lptpanel: cannot show its window on the Wayland display lptpanel-test: Qt's Wayland platform "
                   "plugin is missing; the package qt6-wayland has it\n")
        with tempfile.TemporaryDirectory() as folder:
            program = program_without_wayland_plugin(folder)
            with self.subTest(xwayland=False):
                weston = Weston()
                try:
                    # The user's choice of Wayland alone leaves X11 out, named or not.
                    for platform in ({}, {"QT_QPA_PLATFORM": "wayland"},
                                     {"QT_QPA_PLATFORM": "wayland", "DISPLAY": ":299"}):
                        status, text, _ = run_until([program, "--simulate"], weston.env(**platform), lambda t: False)
                        self.assertEqual((status, text), (1, missing), platform)
                    # Not even an X display to fall back on.
                    status, text, _ = run_until([program, "--simulate"], weston.env(DISPLAY=":299"), lambda t: False)
                    self.assertEqual((status, text), (1, (
                        "lptpanel: cannot show its window on the Wayland display lptpanel-test, since Qt's Wayland "
                        "platform plugin is missing (the package qt6-wayland has it), nor on the X display :299, "
                        "which cannot be opened\n")))
                finally:
                    weston.close()
            with self.subTest(xwayland=True):
                weston = Weston(xwayland=True)
                try:
                    env = weston.env(DISPLAY=weston.x_display)

                    def shown(text):
                        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Form1$"], env=env,
                                               capture_output=True, text=True).stdout
                        return START_UP in text and found.strip()
                    status, text, reached = run_until([program, "--simulate"], env, shown)
                finally:
                    weston.close()
                # On X11 through XWayland, silently.
                self.assertEqual((status, text, reached), (None, START_UP + "\n", True))


if __name__ == "__main__":
    unittest.main(verbosity=2)
