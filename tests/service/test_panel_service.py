"""lptctl through a running lptpanel: the panel on the simulated port under its own Xvfb, on a
private session bus (with AT-SPI, as a screen reader has it); lptctl run as a script runs it.
What the port sees is the panel's trace; what the user sees, the boxes' pixels and their
accessible states."""
import os
import pwd
import subprocess
import sys
import tempfile
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "linux_e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "accessibility"))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
import scenarios  # noqa: E402
from layout import centre, control_rect  # noqa: E402
from pixels import Image  # noqa: E402
from xserver import XServer, _die_with_parent  # noqa: E402

from test_lptpanel import Panel, trace_line  # noqa: E402
from test_atspi import Session  # noqa: E402

LPTCTL = os.environ["LPTCTL"]
BUS_NAME = "org.lptpanel.lptpanel"


def wait_for(condition, what, timeout=15.0):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(what() if callable(what) else what)
        time.sleep(0.05)


class Panel_Service(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.session = Session(cls.x)
        os.environ.update(DISPLAY=cls.session.env["DISPLAY"],
                          DBUS_SESSION_BUS_ADDRESS=cls.session.env["DBUS_SESSION_BUS_ADDRESS"])
        global pyatspi, Atspi, GLib
        import pyatspi  # noqa: F401
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.x.__exit__()

    def setUp(self):
        # lptctl's own simulated port, where it opens one itself: a runtime folder of its own.
        self.lptctl_runtime = tempfile.TemporaryDirectory()
        self.addCleanup(self.lptctl_runtime.cleanup)

    def lptctl(self, *arguments, env=None, user=None):
        env = dict(env or self.session.env, XDG_RUNTIME_DIR=self.lptctl_runtime.name)
        command = [LPTCTL, *arguments]
        if user:
            command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups", *command]
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout, done.stderr

    def bus_has_panel(self, env=None):
        answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                 "org.freedesktop.DBus.NameHasOwner", f"string:{BUS_NAME}"],
                                env=env or self.session.env, capture_output=True, text=True, check=True).stdout
        return answer.split()[-1] == "true"

    def start_panel(self, env=None):
        panel = Panel(types.SimpleNamespace(env=env or self.session.env), "--simulate")
        self.addCleanup(panel.kill)
        startup = scenarios.startup_writes()
        self.assertEqual(panel.read_lines(len(startup)), [trace_line(v) for v in startup])
        window = self.x.wait_for_window("Form1", pid=panel.process.pid)
        wait_for(lambda: self.bus_has_panel(env), "the panel's name on the session bus")
        return panel, window

    def frame_of(self, pid):
        def found():
            for application in pyatspi.Registry.getDesktop(0):
                try:
                    if application is not None and application.get_process_id() == pid and application.childCount:
                        return application[0]
                except Exception:  # an application going away while listed
                    continue
            return None
        return wait_for(found, f"no accessible application with pid {pid}", timeout=20)

    def checked_boxes(self, frame):
        return [k for k, box in enumerate(list(frame)[2:], start=1) if box.getState().contains(pyatspi.STATE_CHECKED)]

    def box_looks(self, window):
        """Box k's pixels, k = 1..8, as the X server shows them."""
        image = Image.of_window(self.x, window)
        looks = []
        for k in range(1, 9):
            x0, y0, width, height = control_rect(f"box{k}")
            looks.append(b"".join(image.data[3 * (y * image.width + x0):3 * (y * image.width + x0 + width)]
                                  for y in range(y0, y0 + height)))
        return looks

    def expect_no_more_writes(self, panel, then):
        """Nothing written up to the next event: then()'s writes follow at once."""
        expected = then()
        self.assertEqual(panel.read_lines(len(expected)), expected, "no write between")

    def close(self, panel, window):
        self.x.close_window(window)
        status, rest, errors = panel.finish()
        self.assertEqual((status, rest), (0, ""), errors)

    def test_set_shows_in_the_boxes_and_the_next_click_goes_from_it(self):
        panel, window = self.start_panel()
        frame = self.frame_of(panel.process.pid)
        # Each box drawn unchecked and checked, as the group commands leave it.
        unchecked = self.box_looks(window)
        self.x.click(window, *centre("ein"))
        self.assertEqual(panel.read_lines(65)[-1], trace_line(0))
        checked = wait_for(lambda: (lambda l: l if all(a != b for a, b in zip(l, unchecked)) else None)(
            self.box_looks(window)), "the boxes drawn checked")
        self.x.click(window, *centre("aus"))
        self.assertEqual(panel.read_lines(65)[-1], trace_line(255))
        wait_for(lambda: self.box_looks(window) == unchecked, "the boxes drawn unchecked again")

        # What a screen reader is told as it happens: the checked state's change of each box.
        heard = []
        listener = Atspi.EventListener.new(
            lambda event: heard.append((event.source.get_name(), event.detail1)) if event.source else None)
        listener.register("object:state-changed:checked")
        self.addCleanup(listener.deregister, "object:state-changed:checked")

        def heard_boxes_5_to_8():
            while GLib.MainContext.default().iteration(False):
                pass
            return sorted(heard) == [(f"D{k - 1}, pin {k + 1}", 1) for k in range(5, 9)]

        self.assertEqual(self.lptctl("--simulate", "set", "0x0F"), (0, "", ""))
        self.assertEqual(panel.read_lines(1), [trace_line(15)], "one write of the whole byte")
        wait_for(lambda: self.checked_boxes(frame) == [5, 6, 7, 8], "boxes 5-8 checked for assistive software")
        wait_for(heard_boxes_5_to_8, lambda: f"a screen reader told of boxes 5-8 checked: {heard}")
        wait_for(lambda: self.box_looks(window) == unchecked[:4] + checked[4:], "boxes 5-8 drawn checked, 1-4 not")

        # The script's state plus box 1, eight times, nothing between.
        self.x.click(window, *centre("box1"))
        self.assertEqual(panel.read_lines(8), [trace_line(14)] * 8)
        self.assertEqual(self.lptctl("--simulate", "get", "data"), (0, "14\n", ""))
        self.assertEqual(self.lptctl("--simulate", "get"), (0, "data=14 status=120 control=4\n", ""))
        # A data pin on its own: one write, the others as they were.
        self.assertEqual(self.lptctl("--simulate", "set", "9=0", "2=1"), (0, "", ""))
        self.assertEqual(panel.read_lines(1), [trace_line(15 & 0x7F)])
        wait_for(lambda: self.checked_boxes(frame) == [5, 6, 7, 8], "box 1 off, box 8 on again")
        # The group commands as ever: their pattern, then a recomputation per box that changes,
        # from the weights the script's byte left.
        self.x.click(window, *centre("aus"))
        expected = [255] + [15] * 4 + [31] * 4 + [31] * 5 + [63] * 3 + [63] * 6 + [127] * 2 + [127] * 7 + [255]
        self.assertEqual(panel.read_lines(len(expected)), [trace_line(v) for v in expected])
        self.expect_no_more_writes(panel, lambda: (self.lptctl("--simulate", "set", "0"), [trace_line(0)])[1])
        self.close(panel, window)

    def test_pulse_is_two_writes_and_the_boxes_end_as_they_began(self):
        panel, window = self.start_panel()
        frame = self.frame_of(panel.process.pid)
        self.x.click(window, *centre("box3"))
        self.assertEqual(panel.read_lines(8)[-1], trace_line(251))
        self.assertEqual(self.lptctl("--simulate", "pulse", "0xFE", "5ms"), (0, "", ""))
        self.assertEqual(panel.read_lines(2), [trace_line(254), trace_line(251)])
        wait_for(lambda: self.checked_boxes(frame) == [3], "box 3 alone, as before the pulse")
        self.x.click(window, *centre("box3"))
        self.assertEqual(panel.read_lines(8), [trace_line(251)] * 2 + [trace_line(255)] * 6)
        self.close(panel, window)

    def test_data_changes_are_announced_on_the_bus(self):
        panel, window = self.start_panel()
        monitor = subprocess.Popen(["gdbus", "monitor", "--session", "--dest", BUS_NAME], env=self.session.env,
                                   stdout=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
        self.addCleanup(monitor.kill)
        monitor.stdout.readline()  # "Monitoring signals from all objects owned by ..."
        monitor.stdout.readline()  # "The name ... is owned by ..."
        self.lptctl("--simulate", "set", "0x81")
        # Box 2 was on (its line low): the click turns it off.
        self.x.click(window, *centre("box2"))
        self.assertEqual(panel.read_lines(9), [trace_line(0x81)] * 2 + [trace_line(0x83)] * 7)
        signals = [monitor.stdout.readline() for _ in range(2)]
        self.assertEqual([line.split(": ", 1)[1].strip() for line in signals],
                         ["org.lptpanel.lptpanel.Port.DataChanged (byte 0x81,)",
                          "org.lptpanel.lptpanel.Port.DataChanged (byte 0x83,)"])
        self.close(panel, window)

    def test_watch_reads_the_status_lines_through_the_panel(self):
        panel, window = self.start_panel()
        watcher = subprocess.Popen([LPTCTL, "--simulate", "watch", "10", "--count", "1", "--interval", "5ms"],
                                   env=dict(self.session.env, XDG_RUNTIME_DIR=self.lptctl_runtime.name),
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(watcher.kill)
        self.assertEqual(watcher.stdout.readline(), "10=1\n")
        # The simulated port's inputs are driven as lptctl drives them, here through the panel.
        self.assertEqual(self.lptctl("--simulate", "set", "10=0"), (0, "", ""))
        self.assertEqual(panel.read_lines(1), ["Out32 889 56 00111000"])
        self.assertRegex(watcher.stdout.readline(), r"^\d+\.\d{6} 10=0\n$")
        self.assertEqual(watcher.wait(timeout=30), 0)
        self.close(panel, window)

    def test_list_names_the_panels_port_and_no_panel_opens_the_port_itself(self):
        panel, window = self.start_panel()
        status, out, errors = self.lptctl("--simulate", "list")
        self.assertEqual((status, out.splitlines()[-1:], errors), (0, ["simulated 888 0x378 lptpanel"], ""))
        # --no-panel: lptctl's own simulated port, whose trace is its own output.
        self.assertEqual(self.lptctl("--simulate", "--no-panel", "set", "1"), (0, trace_line(1) + "\n", ""))
        # Without --simulate it is not the panel's port: lptctl goes to the hardware and says what it finds.
        status, _, errors = self.lptctl("set", "1")
        self.assertEqual(status, 1, errors)
        self.expect_no_more_writes(panel, lambda: (self.lptctl("--simulate", "set", "7"), [trace_line(7)])[1])

        # The panel gone: lptctl opens the port itself, its file as --no-panel left it.
        self.close(panel, window)
        wait_for(lambda: not self.bus_has_panel(), "the panel's name released")
        self.assertEqual(self.lptctl("--simulate", "get", "data"), (0, "1\n", ""))

    def test_a_script_without_the_bus_address_finds_the_bus_in_its_runtime_folder(self):
        # As from cron: no DBUS_SESSION_BUS_ADDRESS, the bus at $XDG_RUNTIME_DIR/bus.
        runtime = self.lptctl_runtime.name
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={runtime}/bus",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
        self.addCleanup(bus.terminate)
        address = bus.stdout.readline().strip()
        panel, window = self.start_panel(env=dict(self.session.env, DBUS_SESSION_BUS_ADDRESS=address))
        script_env = dict(self.session.env)
        del script_env["DBUS_SESSION_BUS_ADDRESS"]
        self.assertEqual(self.lptctl("--simulate", "set", "0x55", env=script_env), (0, "", ""))
        self.assertEqual(panel.read_lines(1), [trace_line(0x55)])
        self.close(panel, window)

    def test_a_failed_write_is_the_panels_failure_and_the_scripts(self):
        # Without a screen the message goes to standard error alone, and the panel ends at once.
        env = dict(self.session.env, QT_QPA_PLATFORM="offscreen")
        panel = Panel(types.SimpleNamespace(env=env), "--simulate")
        self.addCleanup(panel.kill)
        self.assertEqual(panel.read_lines(1), [trace_line(255)])
        wait_for(self.bus_has_panel, "the panel's name on the session bus")
        # Nobody reads the trace any more: the simulated port's next write fails.
        panel.process.stdout.close()
        status, out, errors = self.lptctl("--simulate", "set", "0x0F")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("The simulated port cannot write its trace", errors)
        panel.process.wait(timeout=30)
        self.assertEqual(panel.process.returncode, 1)
        self.assertIn("The simulated port cannot write its trace", panel.process.stderr.read().decode())
        self.assertFalse(self.bus_has_panel())

    def test_while_the_panels_own_error_shows_a_script_writes_nothing(self):
        panel, window = self.start_panel()
        # Nobody reads the trace any more: the click's first write fails, and its message shows.
        panel.process.stdout.close()
        self.x.click(window, *centre("box1"))
        box = self.x.wait_for_window("lptpanel", pid=panel.process.pid)
        status, out, errors = self.lptctl("--simulate", "set", "0x0F")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("lptpanel is ending on an error and writes no more", errors)
        self.x.key(box, "Return")
        self.assertEqual(panel.process.wait(timeout=30), 1)
        self.assertIn("The simulated port cannot write its trace", panel.process.stderr.read().decode())

    def test_another_user_cannot_reach_the_panel(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run lptctl as a second user")
        nobody = pwd.getpwnam("nobody")
        panel, window = self.start_panel()
        os.chown(self.lptctl_runtime.name, nobody.pw_uid, nobody.pw_gid)
        # The user's own session bus admits no one else: lptctl finds no panel and opens its own port.
        status, out, errors = self.lptctl("--simulate", "set", "3", user=nobody)
        self.assertEqual((status, out, errors), (0, trace_line(3) + "\n", ""))
        # A bus that lets anybody in (a misconfigured one): the panel itself refuses the other user.
        config = os.path.join(self.lptctl_runtime.name, "open-bus.conf")
        with open(config, "w") as file:
            file.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
""")
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
        self.addCleanup(bus.terminate)
        open_env = dict(self.session.env, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())
        panel_on_open_bus, window_on_open_bus = self.start_panel(env=open_env)
        refused = subprocess.run(["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                                  "dbus-send", "--session", "--print-reply", f"--dest={BUS_NAME}",
                                  "/org/lptpanel/lptpanel", "org.lptpanel.lptpanel.Port.SetData", "byte:9"],
                                 env=open_env, capture_output=True, text=True)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("denied", refused.stderr.lower())
        self.expect_no_more_writes(panel_on_open_bus,
                                   lambda: (self.lptctl("--simulate", "set", "8", env=open_env), [trace_line(8)])[1])
        self.close(panel_on_open_bus, window_on_open_bus)
        self.expect_no_more_writes(panel, lambda: (self.lptctl("--simulate", "set", "4"), [trace_line(4)])[1])
        self.close(panel, window)


if __name__ == "__main__":
    unittest.main()
