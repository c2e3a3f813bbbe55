"""The built lptpanel binary, end to end: a real X server, real input through XTEST,
the simulated port's trace on standard output, and the exit status."""
import os
import selectors
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import keyboard  # noqa: E402
import scenarios  # noqa: E402
from layout import centre  # noqa: E402
from machine import has_parallel_port_at  # noqa: E402
from xserver import XServer  # noqa: E402

LPTPANEL = os.environ["LPTPANEL"]

def trace_line(value):
    return f"Out32 888 {value} {value:08b}"


class Panel:
    """lptpanel --simulate running on an X server, its trace read line by line."""

    def __init__(self, xserver, *arguments):
        self.x = xserver
        self.runtime_dir = tempfile.TemporaryDirectory()
        env = dict(xserver.env, XDG_RUNTIME_DIR=self.runtime_dir.name)
        self.process = subprocess.Popen([LPTPANEL, *arguments], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""

    def read_lines(self, count, timeout=10.0):
        lines = []
        deadline = time.monotonic() + timeout
        while len(lines) < count:
            while b"\n" in self.pending and len(lines) < count:
                line, self.pending = self.pending.split(b"\n", 1)
                lines.append(line.decode())
            if len(lines) == count:
                break
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                raise AssertionError(f"waited for {count} writes, got {len(lines)}: {lines}")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"trace ended after {len(lines)} of {count} writes: {lines}")
            self.pending += chunk
        return lines

    def finish(self, timeout=10.0):
        """Waits for the program to end: (status, the rest of stdout, stderr)."""
        rest, errors = self.process.communicate(timeout=timeout)
        self.runtime_dir.cleanup()
        return self.process.returncode, (self.pending + rest).decode(), errors.decode()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        self.selector.close()
        self.runtime_dir.cleanup()


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__()

    def start_panel(self):
        panel = Panel(self.x, "--simulate")
        self.addCleanup(panel.kill)
        self.assertEqual(panel.read_lines(1), [trace_line(255)], "the start-up write")
        window = self.x.wait_for_window("Form1", pid=panel.process.pid)
        return panel, window

    def close_and_expect_no_write(self, panel, window):
        self.x.close_window(window)
        status, rest, errors = panel.finish()
        self.assertEqual((status, errors), (0, ""))
        self.assertEqual(rest, "", "nothing is written at close")

    def test_scenarios_by_mouse(self):
        for scenario in scenarios.load():
            with self.subTest(scenario.name):
                panel, window = self.start_panel()
                for step, expected in zip(scenario.steps, scenario.writes):
                    self.x.click(window, *centre(step))
                    self.assertEqual(panel.read_lines(len(expected)), [trace_line(v) for v in expected],
                                     f"step {step}")
                self.close_and_expect_no_write(panel, window)

    def test_keyboard_tab_order_and_space(self):
        panel, window = self.start_panel()
        self.x.key(window, "space")  # focus starts on "Alle - Ein"
        expected = scenarios.load()
        alle_ein = next(s for s in expected if s.name == "alle-ein-from-all-off").all_writes()
        self.assertEqual(panel.read_lines(65), [trace_line(v) for v in alle_ein])
        self.x.key(window, "Tab", "Tab", "Tab", "Tab", "space")  # "Alle - Aus", box 1, 2, 3
        self.assertEqual(panel.read_lines(8), [trace_line(v) for v in (0, 0, 4, 4, 4, 4, 4, 4)])
        self.x.key(window, "shift+Tab", "shift+Tab", "shift+Tab", "space")  # back to "Alle - Aus"
        self.assertEqual(panel.read_lines(1 + 7 * 8)[-1], trace_line(255))
        self.close_and_expect_no_write(panel, window)

    def test_keyboard_table(self):
        for case in keyboard.load():
            with self.subTest(case.name):
                panel, window = self.start_panel()
                for keys, expected in zip(case.keys, case.writes):
                    self.x.key(window, *keys)
                    self.assertEqual(panel.read_lines(len(expected)), [trace_line(v) for v in expected],
                                     f"keys {keys}")
                # A step that writes nothing shows here at the latest: nothing more may come.
                self.close_and_expect_no_write(panel, window)

    def test_window_size_and_closing_at_once(self):
        panel, window = self.start_panel()
        self.assertEqual(self.x.geometry(window)[2:], (233, 113))
        self.close_and_expect_no_write(panel, window)

    def test_signals_end_it_with_no_write(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(signal_number).name):
                panel, window = self.start_panel()
                self.x.click(window, *centre("box2"))
                self.assertEqual(panel.read_lines(8)[-1], trace_line(253))
                panel.process.send_signal(signal_number)
                status, rest, _ = panel.finish()
                self.assertEqual(status, -signal_number)
                self.assertEqual(rest, "", "nothing is written at exit")

    @unittest.skipIf(has_parallel_port_at(888), "this machine has a parallel port at 888")
    def test_no_port_shows_a_message_box_and_no_panel(self):
        panel = Panel(self.x)
        self.addCleanup(panel.kill)
        message_box = self.x.wait_for_window("lptpanel", pid=panel.process.pid)
        found = subprocess.run(["xdotool", "search", "--name", "^Form1$"], env=self.x.env,
                               capture_output=True, text=True).stdout.split()
        self.assertEqual(found, [], "the panel never maps")
        self.x.key(message_box, "Return")
        status, out, errors = panel.finish()
        self.assertEqual(status, 1)
        self.assertEqual(out, "")
        self.assertRegex(errors, r"^lptpanel: .*888")


class CommandLine(unittest.TestCase):
    """Paths that end before any window: run with no display at all."""

    def run_lptpanel(self, *arguments):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        return subprocess.run([LPTPANEL, *arguments], env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=10)

    def test_arguments(self):
        cases = [
            (["--bogus"], 2, "", "lptpanel: unknown argument '--bogus' (try --help)\n"),
            (["-simulate"], 2, "", "lptpanel: unknown argument '-simulate' (try --help)\n"),
            (["--simulate", "--simulate"], 2, "", "lptpanel: too many arguments (try --help)\n"),
            (["--version"], 0, "lptpanel 1.1.0\n", ""),
        ]
        for arguments, status, out, errors in cases:
            with self.subTest(arguments):
                result = self.run_lptpanel(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (status, out, errors))

    def test_a_trace_that_cannot_be_written_is_an_error(self):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        with open("/dev/full", "w") as full:
            result = subprocess.run([LPTPANEL, "--simulate"], env=env, stdout=full, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, text=True, timeout=10)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(
            "lptpanel: simulated port: cannot write the trace: No space left on device\n"), result.stderr)

    def test_help(self):
        result = self.run_lptpanel("--help")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(result.stdout.startswith("Usage: lptpanel [--simulate]\n"))
        self.assertIn("--simulate", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
