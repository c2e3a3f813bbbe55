"""The built lptpanel binary, end to end: a real X server, real input through XTEST,
the simulated port's trace on standard output, and the exit status."""
import copy
import errno
import json
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import keyboard  # noqa: E402
import scenarios  # noqa: E402
from layout import centre  # noqa: E402
import made_up_machine  # noqa: E402
from machine import has_parallel_port_at  # noqa: E402
from language import ENGLISH, LANGUAGES, check_available, in_language, strerror, text  # noqa: E402
from simulated_trace import Simulated_Trace  # noqa: E402
from xserver import XServer  # noqa: E402
from own_settings import use_own_settings_folder  # noqa: E402

use_own_settings_folder()

LPTPANEL = os.environ["LPTPANEL"]
# Read before any test puts a bus of its own into the environment.
RUNNER_SESSION_BUS = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
CATALOGUES = os.path.join(os.path.dirname(LPTPANEL), "locale")


def said(msgid, language, *fields):
    """What the program says for msgid in language, from the catalogue it was built with."""
    return text(msgid, language, CATALOGUES, *fields)

def trace_line(value):
    return f"Out32 888 {value} {value:08b}"


class Panel:
    """lptpanel --simulate running on an X server, its trace read line by line."""

    def __init__(self, xserver, *arguments, command=None, language=None):
        """command: how to run lptpanel with arguments (a function of the list); as it stands by default.
        language: the locale it runs in, else the X server's (English)."""
        self.x = xserver
        self.runtime_dir = tempfile.TemporaryDirectory()
        env = dict(xserver.env, XDG_RUNTIME_DIR=self.runtime_dir.name)
        # The session bus of whoever runs the tests is not the test's: a panel on it would serve
        # the scripts of other tests (and of the user) running beside it.
        if RUNNER_SESSION_BUS and env.get("DBUS_SESSION_BUS_ADDRESS") == RUNNER_SESSION_BUS:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if language:
            env = in_language(env, language)
        argv = [LPTPANEL, *arguments]
        self.process = subprocess.Popen(command(argv) if command else argv, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.trace = Simulated_Trace(self.process.stdout)

    def read_lines(self, count, timeout=10.0):
        return self.trace.read_lines(count, timeout)

    def finish(self, timeout=10.0):
        """Waits for the program to end: (status, the rest of stdout, stderr)."""
        rest, errors = self.process.communicate(timeout=timeout)
        self.runtime_dir.cleanup()
        return self.process.returncode, (self.trace.pending + rest).decode(), errors.decode()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
        self.trace.close()
        self.runtime_dir.cleanup()


class On_Its_Own_X_Server(unittest.TestCase):
    """Test cases that share one Xvfb of their own, self.x."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__()


class EndToEnd(On_Its_Own_X_Server):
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

    def message_box_after(self, panel, earlier=None):
        """The message box of panel that is not the window earlier; the panel never maps."""
        deadline = time.monotonic() + 30
        while True:
            box = self.x.wait_for_window("lptpanel", pid=panel.process.pid)
            if box != earlier:
                break
            if time.monotonic() > deadline:
                raise AssertionError("the message box stays")
            time.sleep(0.05)
        found = subprocess.run(["xdotool", "search", "--name", "^Form1$"], env=self.x.env,
                               capture_output=True, text=True).stdout.split()
        self.assertEqual(found, [], "the panel never maps")
        return box

    @unittest.skipUnless(made_up_machine.namespaces_work(), "needs root and mount namespaces")
    def test_ports_elsewhere_are_offered(self):
        """No port at 888 but two elsewhere: Enter takes the first and keeps it in the user's
        settings file (made with its folder); Escape ends as before and writes nothing. The
        made-up machine has no ppdev, so the port taken says so in a second message."""
        ports = {"parport0": "632\t1656\n", "parport1": "57360\t57364\n"}
        for key, language in [(key, language) for language in LANGUAGES.values() for key in ("Return", "Escape")]:
            check_available(self, language)
            no_port = said("No parallel port at {1}", language, "888 (0x378)")
            taken_message = (said("The ppdev driver is not loaded", language) + ": " +
                             said("{1}, the parallel port at {2}, does not exist: it is made by the ppdev driver. "
                                  "Load the driver: sudo modprobe ppdev", language, "/dev/parport0", "632 (0x278)"))
            with self.subTest(key, language=language), tempfile.TemporaryDirectory() as root:
                panel = Panel(self.x, command=lambda argv: made_up_machine.command(root, argv, ports), language=language)
                self.addCleanup(panel.kill)
                offer = self.message_box_after(panel)
                self.x.key(offer, key)
                if key == "Return":
                    self.x.key(self.message_box_after(panel, offer), "Return")
                status, out, errors = panel.finish()
                self.assertEqual((status, out), (1, ""), errors)
                settings = os.path.join(root, "config", "lptpanel", "lptpanel.conf")
                if key == "Escape":
                    self.assertIn(f"lptpanel: {no_port}: ", report(errors))
                    self.assertFalse(os.path.exists(os.path.dirname(settings)), "no file, not even its folder")
                    continue
                with open(settings) as file:
                    self.assertEqual(file.read().split(), ["[lptpanel]", "port=0x278"])
                self.assertEqual(report(errors), f"lptpanel: {taken_message}")

    @unittest.skipUnless(made_up_machine.namespaces_work(), "needs root and mount namespaces")
    def test_the_kernels_most_ports_fit_the_screen_and_the_one_taken_changes_only_the_port_line(self):
        """16 ports, none where the user's settings file (CR LF, comments, other sections) points:
        the offer lies within the screen; the sixth choice, taken from the keyboard, is kept
        in that file, whose other bytes stay as they were."""
        ports = {f"parport{n}": f"{0xE000 + 16 * n}\t{0xE008 + 16 * n}\n" for n in range(16)}
        before = (b"; my card\r\n[other]\r\nkey=a,b\r\n\r\n[LPTPANEL]\r\n# slot 2\r\n Port = 0x3bc \r\n"
                  b"[more]\r\nport=632\r\n")
        with tempfile.TemporaryDirectory() as root:
            panel = Panel(self.x, command=lambda argv: made_up_machine.command(root, argv, ports, user_file=before))
            self.addCleanup(panel.kill)
            offer = self.message_box_after(panel)
            x, y, width, height = self.x.geometry(offer)
            self.assertTrue(x >= 0 and y >= 0 and x + width <= 1024 and y + height <= 768, (x, y, width, height))
            self.x.key(offer, *["Tab"] * 5, "space")
            self.x.key(self.message_box_after(panel, offer), "Return")
            status, out, errors = panel.finish()
            self.assertEqual((status, out), (1, ""), errors)
            self.assertNotIn("not kept", errors)
            with open(os.path.join(root, "config", "lptpanel", "lptpanel.conf"), "rb") as file:
                self.assertEqual(file.read(), before.replace(b"0x3bc", b"0xE050"))

    @unittest.skipUnless(made_up_machine.namespaces_work(), "needs root and mount namespaces")
    def test_a_bad_settings_file_shows_its_message(self):
        """A settings file that names no port: the message box says so (a program started from a
        menu has no terminal), and the program ends with status 2 once it is closed."""
        with tempfile.TemporaryDirectory() as root:
            panel = Panel(self.x, command=lambda argv: made_up_machine.command(
                root, argv, {"parport0": "888\t1912\n"}, user_file="[lptpanel]\nport=lpt1\n"))
            self.addCleanup(panel.kill)
            self.x.key(self.message_box_after(panel), "Return")
            status, out, errors = panel.finish()
            settings = os.path.join(root, "config", "lptpanel", "lptpanel.conf")
            self.assertEqual((status, out), (2, ""), errors)
            self.assertEqual(errors.splitlines()[-1:], [f"lptpanel: {settings}: port 'lpt1' is neither an I/O address "
                                                        "(decimal, or hexadecimal with 0x) nor a device (a path "
                                                        "beginning with /)"])


DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                             "org.lptpanel.lptpanel.desktop")


def desktop_entry():
    entry = {}
    with open(DESKTOP_ENTRY) as lines:
        for line in lines:
            key, equals, value = line.strip().partition("=")
            if equals:
                entry[key] = value
    return entry


def solid_png(path, size, argb):
    """A square PNG of one colour."""
    red, green, blue, alpha = (argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24
    rows = b"".join(b"\0" + bytes([red, green, blue, alpha]) * size for _ in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as png:
        png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def window_identity(display_name, window, timeout=10.0):
    """The window's WM_CLASS (instance, class) and its _NET_WM_ICON images as {(w, h): [ARGB...]};
    the icon may come a moment after the window has mapped."""
    from Xlib import Xatom, display
    connection = display.Display(display_name)
    try:
        target = connection.create_resource_object("window", window)
        wm_class = target.get_wm_class()
        deadline = time.monotonic() + timeout
        while True:
            prop = target.get_full_property(connection.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
            if prop or time.monotonic() > deadline:
                break
            time.sleep(0.05)
    finally:
        connection.close()
    values = list(prop.value) if prop else []
    images = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        images[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return wm_class, images


class DesktopIdentity(On_Its_Own_X_Server):
    """The running window belongs to its menu entry: the entry's StartupWMClass is the window's
    class, and the window's icon is the entry's theme icon where one is installed, else the
    program's own artwork."""

    def identity(self, data_dirs):
        server = copy.copy(self.x)
        server.env = dict(self.x.env, XDG_DATA_DIRS=data_dirs, XDG_DATA_HOME=os.path.join(data_dirs, "home"))
        panel = Panel(server, "--simulate")
        self.addCleanup(panel.kill)
        panel.read_lines(1)
        window = self.x.wait_for_window("Form1", pid=panel.process.pid)
        identity = window_identity(self.x.display, window)
        self.x.close_window(window)
        self.assertEqual(panel.finish()[0], 0)
        return identity

    def test_class_and_icon(self):
        entry = desktop_entry()
        red = 0xFFFF0000
        for installed in (True, False):
            with self.subTest(theme_icon_installed=installed), tempfile.TemporaryDirectory() as data_dirs:
                theme = os.path.join(data_dirs, "icons", "hicolor")
                os.makedirs(os.path.join(theme, "48x48", "apps"))
                with open(os.path.join(theme, "index.theme"), "w") as index:
                    index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                                "[48x48/apps]\nSize=48\nContext=Applications\nType=Fixed\n")
                if installed:
                    solid_png(os.path.join(theme, "48x48", "apps", entry["Icon"] + ".png"), 48, red)
                (instance, window_class), images = self.identity(data_dirs)
                self.assertEqual(entry.get("StartupWMClass"), window_class, "the desktop entry's StartupWMClass")
                self.assertTrue(images, "the window has an icon (_NET_WM_ICON)")
                for (width, height), pixels in images.items():
                    self.assertEqual(len(pixels), width * height)
                    if installed:
                        self.assertEqual(set(pixels), {red}, f"the theme's icon at {width}x{height}")
                    else:
                        # The artwork: a connector on a clear ground, not one colour.
                        self.assertEqual(pixels[0] >> 24, 0, f"a clear corner at {width}x{height}")
                        self.assertEqual(pixels[(height // 2) * width + width // 2] >> 24, 255,
                                         f"an opaque centre at {width}x{height}")
                if not installed:
                    self.assertGreaterEqual(max(images)[0], 48, "an image for large icons too")


class ClosedStandardDescriptors(On_Its_Own_X_Server):
    """Started with standard input, output or error closed (lptpanel >&-): the closed descriptor
    must not become the X connection. The trace to a closed output is a failed write; a message
    still shows in its box."""

    def test_closed_descriptors(self):
        trace_fails = ('lptpanel: The simulated port cannot write its trace: Writing "Out32 888 255 11111111" '
                       'failed: Bad file descriptor.')
        # (closed, arguments, the window that shows, the exit status, stdout, the report on stderr)
        cases = [
            ("<&-", ["--simulate"], "Form1", 0, trace_line(255) + "\n", None),
            (">&-", ["--simulate"], "lptpanel", 1, None, trace_fails),
            ("2>&-", ["--port", "/dev/lptpanel-test-none"], "lptpanel", 1, "", None),
        ]
        for closed, arguments, window_name, status, out, errors in cases:
            with self.subTest(closed=closed, arguments=arguments), tempfile.TemporaryDirectory() as runtime_dir:
                env = dict(self.x.env, XDG_RUNTIME_DIR=runtime_dir)
                process = subprocess.Popen(["sh", "-c", f'exec "$@" {closed}', "sh", LPTPANEL, *arguments], env=env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(lambda p=process: p.poll() is None and (p.kill(), p.communicate()))
                window = self.x.wait_for_window(window_name, pid=process.pid, timeout=10)
                if window_name == "Form1":
                    self.x.close_window(window)
                else:
                    self.x.key(window, "Return")
                got_out, got_errors = process.communicate(timeout=10)
                self.assertEqual(process.returncode, status, got_errors)
                if out is not None:
                    self.assertEqual(got_out.decode(), out)
                if errors is not None:
                    self.assertEqual(report(got_errors.decode()), errors, got_errors)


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
    """Paths that end before any window: run with no display at all, in every language."""

    def run_lptpanel(self, *arguments, stdout=subprocess.PIPE, language=ENGLISH, display=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        if "--simulate" in arguments and display is None:  # it starts the toolkit, which writes 255 before any window shows
            env["QT_QPA_PLATFORM"] = "offscreen"
        env.update(display or {})
        return subprocess.run([LPTPANEL, *arguments], env=in_language(env, language), stdout=stdout,
                              stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL, timeout=10)

    def each_language(self):
        for name, language in LANGUAGES.items():
            check_available(self, language)
            yield name, language

    def test_arguments(self):
        def refused(msgid, *fields):
            return lambda language: "lptpanel: " + said("{1} (try --help)", language, said(msgid, language, *fields)) + "\n"

        needs = refused("{1} needs an I/O address or a device", "--port")
        both = refused("{1} and --simulate do not go together: the simulated port has no address", "--port")
        too_many = refused("too many arguments")

        def unknown(value):
            return refused("unknown argument '{1}'", value)

        def neither(value):
            return refused("{1} '{2}' is neither an I/O address (decimal, or hexadecimal with 0x) nor a device (a path "
                           "beginning with /)", "--port", value)

        def out_of_range(value):
            return refused("{1} {2} is out of range: an I/O address is 1 to 65535 (0xFFFF)", "--port", value)

        cases = [
            (["--bogus"], unknown("--bogus")),
            (["-simulate"], unknown("-simulate")),
            (["-H"], unknown("-H")),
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
        for name, language in self.each_language():
            for arguments, errors in cases:
                with self.subTest(arguments, language=name):
                    result = self.run_lptpanel(*arguments, language=language)
                    # No window (there is no display to show one on) and no write (no trace, no port opened).
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (2, "", errors(language)))

    def test_help_and_version(self):
        # What is typed stays as it is in every language; the rest is the catalogue's.
        words = ["--simulate", "--port", "lptpanel --port 0xe010", "-h, --help", "--version",
                 "sudo usermod -aG lp $USER"]
        for name, language in self.each_language():
            with self.subTest(language=name):
                help_text = self.run_lptpanel("--help", language=language)
                self.assertEqual((help_text.returncode, help_text.stderr), (0, ""))
                usage = said("Usage: lptpanel [--port ADDRESS|DEVICE | --simulate]\n", language)
                self.assertTrue(help_text.stdout.startswith(usage), help_text.stdout)
                # Each command, path and option whole on one line.
                for word in words + ["lptpanel --port /dev/parport1", "/proc/sys/dev/parport/*/base-addr",
                                     "~/.config/lptpanel/lptpanel.conf", "/etc/xdg/lptpanel/lptpanel.conf"]:
                    self.assertIn(word, help_text.stdout)
                # Within an 80-column terminal, which would break a longer line inside a word.
                widest = max(help_text.stdout.splitlines(), key=len)
                self.assertLessEqual(len(widest), 79, widest)
                self.assertEqual(self.run_lptpanel("-h", language=language).stdout, help_text.stdout)
                version = self.run_lptpanel("--version", language=language)
                self.assertEqual((version.returncode, version.stdout, version.stderr), (0, "lptpanel 1.2.0\n", ""))

    def test_no_display_is_a_start_up_failure(self):
        """No display to show the panel on: one line, status 1, nothing written (no trace, no
        port opened); a platform the user chose stays the user's."""
        with open("/proc/net/unix") as sockets:
            listening = sockets.read()
        number = next(n for n in range(300, 400) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                      and f"@/tmp/.X11-unix/X{n}\n" not in listening)
        for name, language in self.each_language():
            line = "lptpanel: " + said("cannot open the display {1}: lptpanel needs a desktop session", language,
                                       "{}") + "\n"
            none_set = said("(neither DISPLAY nor WAYLAND_DISPLAY is set)", language)
            cases = [
                ({}, line.format(none_set)),
                ({"DISPLAY": f":{number}"}, line.format(f":{number}")),
                ({"DISPLAY": f":{number}", "QT_QPA_PLATFORM": "xcb"}, line.format(f":{number} (QT_QPA_PLATFORM=xcb)")),
            ]
            for display, errors in cases:
                for arguments in (["--simulate"], ["--port", "/dev/lptpanel-test-none"]):
                    with self.subTest(display=display, arguments=arguments, language=name):
                        result = self.run_lptpanel(*arguments, language=language, display=display)
                        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, "", errors))

    def test_no_display_is_a_desktop_notification_too(self):
        """Started from a menu with no display to be had, the user sees the sentence in the
        desktop's notifications, where the session bus has a notification service; its body is
        escaped for a service that reads markup, and without a service the start ends as before."""
        server_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                     "notification_server.py")
        for capabilities in (["body", "body-markup"], ["body"], None):
            with self.subTest(capabilities=capabilities):
                server = subprocess.Popen(["dbus-run-session", "--", sys.executable, server_script,
                                           *(capabilities if capabilities is not None else ["--none"])],
                                          stdout=subprocess.PIPE, stdin=subprocess.PIPE, text=True)
                # The server's end (its input closed) ends the bus too.
                self.addCleanup(server.wait, 10)
                self.addCleanup(server.stdin.close)
                address = server.stdout.readline().strip()
                self.assertTrue(address, "the test's session bus did not start")
                for name, language in self.each_language():
                    display = {"DISPLAY": ":299<b>", "DBUS_SESSION_BUS_ADDRESS": address}
                    result = self.run_lptpanel("--simulate", language=language, display=display)
                    self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                    self.assertTrue(result.stderr.startswith("lptpanel: ") and result.stderr.count("\n") == 1,
                                    result.stderr)
                    if capabilities is None:
                        continue
                    # Sent before the program ended: the line is there to read.
                    ready, _, _ = select.select([server.stdout], [], [], 10)
                    self.assertTrue(ready, "no notification")
                    app_name, icon, summary, body, hints = json.loads(server.stdout.readline())
                    sentence = result.stderr[len("lptpanel: "):-1]
                    if "body-markup" in capabilities:
                        for plain, escaped in (("&", "&amp;"), ("<", "&lt;"), (">", "&gt;"), ('"', "&quot;")):
                            sentence = sentence.replace(plain, escaped)
                    self.assertEqual((app_name, icon, summary, body), ("lptpanel", "org.lptpanel.lptpanel", "lptpanel",
                                                                       sentence), language)
                    self.assertEqual(hints.get("desktop-entry"), "org.lptpanel.lptpanel")

    def test_output_that_cannot_be_written_is_an_error(self):
        """Standard output on a full device or a pipe whose reader has gone (lptpanel --simulate |
        head -n1): status 1 and the reason, never a silent death by SIGPIPE."""
        def trace(language, reason):
            return (said("The simulated port cannot write its trace", language) + ": " +
                    said('Writing "{1}" failed: {2}.', language, "Out32 888 255 11111111", reason))

        def standard_output(language, reason):
            return said("cannot write to standard output: {1}", language, reason)

        for name, language in self.each_language():
            cases = [(["--simulate"], trace), (["--help"], standard_output), (["--version"], standard_output)]
            for arguments, expected in cases:
                for output, error in [("/dev/full", errno.ENOSPC), ("closed pipe", errno.EPIPE)]:
                    with self.subTest(arguments=arguments, output=output, language=name):
                        if output == "/dev/full":
                            with open("/dev/full", "w") as full:
                                result = self.run_lptpanel(*arguments, stdout=full, language=language)
                        else:
                            reader, writer = os.pipe()
                            os.close(reader)
                            try:
                                result = self.run_lptpanel(*arguments, stdout=writer, language=language)
                            finally:
                                os.close(writer)
                        self.assertEqual(result.returncode, 1, result.stderr)
                        self.assertEqual(report(result.stderr),
                                         "lptpanel: " + expected(language, strerror(error, language)), result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
