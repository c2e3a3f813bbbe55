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
        startup = scenarios.startup_writes()
        self.assertEqual(panel.read_lines(len(startup)), [trace_line(v) for v in startup], "the start-up writes")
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


def report(stderr):
    """The program's own report on standard error as one line, "lptpanel: headline: detail". Qt may
    warn first (about XDG_RUNTIME_DIR, say); a message in the "headline\n\ndetail" form is folded
    the way its one stderr line has it."""
    lines = stderr.splitlines()
    first = next((i for i, line in enumerate(lines) if line.startswith("lptpanel: ")), None)
    if first is None:
        return None
    return "\n".join(lines[first:]).replace("\n\n", ": ").replace("\n", " ")


class CommandLine(unittest.TestCase):
    """Paths that end before any window: run with no display at all."""

    def run_lptpanel(self, *arguments, stdout=subprocess.PIPE):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        if "--simulate" in arguments:  # it starts the toolkit, which writes 255 before any window shows
            env["QT_QPA_PLATFORM"] = "offscreen"
        return subprocess.run([LPTPANEL, *arguments], env=env, stdout=stdout, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL, timeout=10)

    def test_arguments(self):
        usage = "(try --help)\n"
        needs = f"lptpanel: --port needs an I/O address or a device {usage}"
        both = f"lptpanel: --port and --simulate do not go together: the simulated port has no address {usage}"
        too_many = f"lptpanel: too many arguments {usage}"

        def neither(value):
            return (f"lptpanel: --port '{value}' is neither an I/O address (decimal, or hexadecimal with 0x) nor a "
                    f"device (a path beginning with /) {usage}")

        def out_of_range(value):
            return f"lptpanel: --port {value} is out of range: an I/O address is 1 to 65535 (0xFFFF) {usage}"

        cases = [
            (["--bogus"], f"lptpanel: unknown argument '--bogus' {usage}"),
            (["-simulate"], f"lptpanel: unknown argument '-simulate' {usage}"),
            (["-H"], f"lptpanel: unknown argument '-H' {usage}"),
            (["--simulate", "--simulate"], too_many),
            (["--help", "--bogus"], too_many),
            (["--port"], needs),
            (["--port="], needs),
            (["--port", ""], needs),
            (["--port", "lpt1"], neither("lpt1")),
            (["--port", "0x"], neither("0x")),
            (["--port", "-1"], neither("-1")),
            (["--port", "parport0"], neither("parport0")),
            (["--port", "0"], out_of_range("0")),
            (["--port", "65536"], out_of_range("65536")),
            (["--port=0x10000"], out_of_range("0x10000")),
            (["--port", "0x278", "0x378"], too_many),
            (["--port", "/dev/parport1", "--bogus"], too_many),
            (["--port", "0x278", "--port", "0x378"], too_many),
            (["--port", "0x278", "--simulate"], both),
            (["--simulate", "--port", "0x278"], both),
            (["--simulate", "--port=/dev/parport1"], both),
            (["--port", "--simulate"], both),
        ]
        for arguments, errors in cases:
            with self.subTest(arguments):
                result = self.run_lptpanel(*arguments)
                # No window (there is no display to show one on) and no write (no trace, no port opened).
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, "", errors))

    def test_help_and_version(self):
        help_text = self.run_lptpanel("--help")
        self.assertEqual((help_text.returncode, help_text.stderr), (0, ""))
        self.assertTrue(help_text.stdout.startswith("Usage: lptpanel [--port ADDRESS|DEVICE | --simulate]\n"))
        for word in ["--simulate", "--port ADDRESS", "--port DEVICE", "lptpanel --port 0xe010", "-h, --help",
                     "sudo usermod -aG lp $USER", "log in again"]:
            self.assertIn(word, help_text.stdout)
        self.assertEqual(self.run_lptpanel("-h").stdout, help_text.stdout)
        version = self.run_lptpanel("--version")
        self.assertEqual((version.returncode, version.stdout, version.stderr), (0, "lptpanel 1.2.0\n", ""))

    def test_output_that_cannot_be_written_is_an_error(self):
        """Standard output on a full device or a pipe whose reader has gone (lptpanel --simulate |
        head -n1): status 1 and the reason, never a silent death by SIGPIPE."""
        trace = 'lptpanel: The simulated port cannot write its trace: Writing "Out32 888 255 11111111" failed: '
        cases = [
            (["--simulate"], trace),
            (["--help"], "lptpanel: cannot write to standard output: "),
            (["--version"], "lptpanel: cannot write to standard output: "),
        ]
        for arguments, start in cases:
            for output, reason in [("/dev/full", "No space left on device"), ("closed pipe", "Broken pipe")]:
                with self.subTest(arguments=arguments, output=output):
                    if output == "/dev/full":
                        with open("/dev/full", "w") as full:
                            result = self.run_lptpanel(*arguments, stdout=full)
                    else:
                        reader, writer = os.pipe()
                        os.close(reader)
                        try:
                            result = self.run_lptpanel(*arguments, stdout=writer)
                        finally:
                            os.close(writer)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(report(result.stderr), start + reason + ("." if arguments == ["--simulate"] else ""),
                                     result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
