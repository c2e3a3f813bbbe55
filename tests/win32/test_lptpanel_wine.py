"""lptpanel.exe end to end under Wine: a real X server (Xvfb), real input through XTEST, the
test port library beside the program logging every Out32 call, and the exit status.

Run one group:  python3 test_lptpanel_wine.py Scenarios|Panel|Library|Chosen_Port|Chosen_Port_Equals|
                 Chosen_Port_Ini|Port_Settings
Needs LPTPANEL_EXE (the program) and LPTPANEL_TEST_LIBRARIES (a folder with one folder per
test library: out32/, no-out32/, ... each holding an inpout32.dll)."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402  (puts tests/support on the path)
import scenarios  # noqa: E402
from layout import centre  # noqa: E402
from xserver import MapWatch, XServer  # noqa: E402

LPTPANEL_EXE = os.environ["LPTPANEL_EXE"]
TEST_LIBRARIES = os.environ["LPTPANEL_TEST_LIBRARIES"]


def scenario(name):
    return next(s for s in scenarios.load() if s.name == name)


class Wine_Test(unittest.TestCase):
    """One X server and one Wine session for the whole group."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.session = wine.Session(cls.x)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.x.__exit__()

    def setUp(self):
        self.new_run()

    def new_run(self):
        """A folder for one run of the program: its folders and the library's log."""
        self.folder = tempfile.mkdtemp(prefix="lptpanel-run-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.log = os.path.join(self.folder, "port.log")

    def cases(self, cases):
        """Each case as a subtest with a run of its own; the run is ended and removed after it."""
        for case in cases:
            with self.subTest(case[0]):
                try:
                    yield case
                finally:
                    self.doCleanups()
                    self.new_run()

    def make_folder(self, name, library=None):
        """A folder of this run, with the test library of that kind as inpout32.dll in it."""
        path = os.path.join(self.folder, name)
        os.makedirs(path, exist_ok=True)
        if library:
            self.place_library(library, path)
        return path

    def place_library(self, library, folder):
        target = os.path.join(folder, "inpout32.dll")
        if library == "not-a-dll":
            with open(target, "wb") as file:
                file.write(b"this is no library\r\n")
        else:
            shutil.copyfile(os.path.join(TEST_LIBRARIES, library, "inpout32.dll"), target)
        return target

    def start(self, library="out32", cwd=None, extra_env=None, arguments=(), ini=None, address=888):
        """lptpanel.exe in a folder of its own, with that library beside it (None: none), run with
        arguments, ini as its lptpanel.ini (None: none); every write must go to address."""
        program = self.make_folder("program", library)
        exe = os.path.join(program, "lptpanel.exe")
        shutil.copyfile(LPTPANEL_EXE, exe)
        if ini is not None:
            with open(os.path.join(program, "lptpanel.ini"), "w", newline="\r\n") as file:
                file.write(ini)
        panel = wine.Panel(self.session, exe, cwd or program, self.log, extra_env, arguments, address)
        self.addCleanup(panel.kill)
        return panel

    def start_panel(self, **options):
        panel = self.start(**options)
        startup = scenarios.startup_writes()
        self.assertEqual(panel.read_writes(len(startup)), startup, "the start-up writes")
        window = self.x.wait_for_window("Form1")
        return panel, window

    def close_and_expect_no_write(self, panel, window):
        self.x.close_window(window)
        status, rest, errors = panel.finish()
        self.assertEqual(status, 0)
        self.assertEqual(rest, [], "nothing is written at close")
        self.assertNotIn("lptpanel:", errors)

    def click(self, window, control, dpi=96):
        self.x.click(window, *centre(control, dpi))


class Scenarios(Wine_Test):
    def play(self, case, **options):
        panel, window = self.start_panel(**options)
        for step, expected in zip(case.steps, case.writes):
            self.click(window, step)
            self.assertEqual(panel.read_writes(len(expected)), expected, f"step {step}")
        self.close_and_expect_no_write(panel, window)

    def test_scenarios_by_mouse(self):
        for _, case in self.cases([(s.name, s) for s in scenarios.load()]):
            self.play(case)


class Chosen_Port(Scenarios):
    """The port chosen by --port or in lptpanel.ini: every write of every scenario goes there.
    Each way of choosing it is a group of its own (here --port ADDRESS), so they run side by side."""
    choice = ("--port 0x278", dict(arguments=["--port", "0x278"], address=0x278))

    def test_scenarios_by_mouse(self):
        choice, options = self.choice
        for _, case in self.cases([(f"{choice}: {s.name}", s) for s in scenarios.load()]):
            self.play(case, **options)


class Chosen_Port_Equals(Chosen_Port):
    choice = ("--port=0xE010", dict(arguments=["--port=0xE010"], address=0xE010))


class Chosen_Port_Ini(Chosen_Port):
    choice = ("lptpanel.ini", dict(ini="[lptpanel]\nport=0x278\n", address=0x278))


class Port_Settings(Wine_Test):
    """What a bad value or a question does (which of --port, lptpanel.ini and 888 wins: the table of
    port choices in test_settings_wine.py)."""

    def message_box(self, options):
        """The program's message box, never the panel: closed with Enter. (status, writes, stderr)"""
        watch = MapWatch(self.x)
        self.addCleanup(watch.close)
        panel = self.start(**options)
        message_box = self.x.wait_for_window("lptpanel")
        self.assertEqual(set(watch.names()), {"lptpanel"}, "only the message box shows")
        self.x.key(message_box, "Return")
        return panel.finish()

    def test_a_bad_value_is_a_message_box_and_status_2(self):
        ini = lambda: wine.windows_path(os.path.join(self.folder, "program", "lptpanel.ini"))  # noqa: E731
        not_address = "is not an I/O address (decimal, or hexadecimal with 0x)"
        out_of_range = "is out of range: an I/O address is 1 to 65535 (0xFFFF)"
        cases = [
            ("not an address", dict(arguments=["--port", "lpt1"]), lambda: f"--port 'lpt1' {not_address}"),
            ("a device", dict(arguments=["--port", "/dev/parport1"]), lambda: f"--port '/dev/parport1' {not_address}"),
            ("0", dict(arguments=["--port=0"]), lambda: f"--port 0 {out_of_range}"),
            ("65536", dict(arguments=["--port", "0x10000"]), lambda: f"--port 0x10000 {out_of_range}"),
            ("no value", dict(arguments=["--port"]), lambda: "--port needs an I/O address"),
            ("--simulate", dict(arguments=["--simulate"]), lambda: "unknown argument '--simulate'"),
            ("an extra argument", dict(arguments=["--port", "0x278", "0x378"]), lambda: "too many arguments"),
            ("a bad command line beats a good ini", dict(arguments=["--port", "x"], ini="[lptpanel]\nport=632\n"),
             lambda: f"--port 'x' {not_address}"),
            ("ini: not an address", dict(ini="[lptpanel]\nport=lpt1\n"), lambda: f"{ini()}: port 'lpt1' {not_address}"),
            ("ini: out of range", dict(ini="[lptpanel]\nport=65536\n"), lambda: f"{ini()}: port 65536 {out_of_range}"),
            ("ini: empty", dict(ini="[lptpanel]\nport=\n"), lambda: f"{ini()}: port needs an I/O address"),
        ]
        for _, options, problem in self.cases(cases):
            status, calls, errors = self.message_box(options)
            self.assertEqual((status, calls), (2, []), "status 2 and no write")
            self.assertEqual(errors, f"lptpanel: {problem()}\n")

    def test_an_unreadable_ini_is_an_error(self):
        os.makedirs(os.path.join(self.make_folder("program"), "lptpanel.ini"))  # a folder: CreateFile refuses it
        status, calls, errors = self.message_box({})
        self.assertEqual((status, calls), (2, []))
        ini = wine.windows_path(os.path.join(self.folder, "program", "lptpanel.ini"))
        self.assertTrue(errors.startswith(f"lptpanel: Cannot read {ini}: "), errors)

    def test_help_and_version_are_a_message_box_and_status_0(self):
        for _, arguments in self.cases([("--help", ["--help"]), ("-h", ["-h"]), ("--version", ["--version"])]):
            status, calls, errors = self.message_box(dict(arguments=arguments))
            self.assertEqual((status, calls, errors), (0, [], ""))


class Panel(Wine_Test):
    def test_focus_order_by_keyboard(self):
        panel, window = self.start_panel()
        by_hand = scenario("all-eight-by-hand").writes
        # The focus starts on "Alle - Ein"; then "Alle - Aus", box 1 .. box 8, around to "Alle - Ein".
        steps = [
            ([], scenario("alle-ein-from-all-off").writes[0]),
            (["Tab"], scenario("alle-aus-from-all-on").writes[1]),
            *[(["Tab"], by_hand[k]) for k in range(8)],
            (["Tab"], [0]),                              # "Alle - Ein" with all on
            (["shift+Tab"], [0] * 7 + [128]),            # box 8 off
            (["shift+Tab"] * 7, [129] * 8),              # box 1 off
            (["shift+Tab"] * 2, [0] + [128] * 15 + [0]),  # "Alle - Ein", past "Alle - Aus"
        ]
        for keys, expected in steps:
            with self.subTest(keys=keys, expected=expected[:3]):
                self.x.key(window, *keys, "space")
                self.assertEqual(panel.read_writes(len(expected)), expected)
        self.close_and_expect_no_write(panel, window)

    def test_layout_at_96_dpi(self):
        panel, window = self.start_panel()
        self.assertEqual(self.x.geometry(window)[2:], (233, 113), "client area 3495 x 1695 twips")
        # Just outside the controls nothing happens; their extreme pixels belong to them.
        misses = [(76, 32, "between the buttons"), (15, 64, "left of box 1"), (145, 64, "right of box 8"),
                  (64, 55, "above box 4"), (64, 73, "below box 4"), (44, 23, "above Alle - Ein"),
                  (138, 32, "right of Alle - Aus")]
        for x, y, where in misses:
            self.x.click(window, x, y)
        hits = [((16, 56), "box1", [254] * 8), ((144, 72), "box8", [254] * 7 + [126]),
                ((136, 40), "aus", [255] + [127] * 15 + [255]),
                ((16, 24), "ein", scenario("alle-ein-from-all-off").writes[0])]
        for (x, y), control, expected in hits:
            with self.subTest(control=control, x=x, y=y):
                self.x.click(window, x, y)
                self.assertEqual(panel.read_writes(len(expected)), expected, f"after the misses: {misses}")
        self.close_and_expect_no_write(panel, window)

    def test_layout_scales_with_the_system_dpi(self):
        self.session.set_dpi(144)
        self.addCleanup(self.session.set_dpi, None)
        panel, window = self.start_panel()
        self.assertEqual(self.x.geometry(window)[2:], (350, 170))
        for control, expected in [("box8", [255] * 7 + [127]), ("box1", [126] * 8),
                                  ("aus", [255] + [127] * 15 + [255]), ("ein", None)]:
            with self.subTest(control=control, at=centre(control, 144)):
                self.click(window, control, 144)
                expected = expected or scenario("alle-ein-from-all-off").writes[0]
                self.assertEqual(panel.read_writes(len(expected)), expected)
        self.close_and_expect_no_write(panel, window)

    def test_closing_at_once_leaves_the_start_up_write(self):
        panel, window = self.start_panel()
        beside = wine.windows_path(os.path.join(self.folder, "program", "inpout32.dll"))
        self.assertEqual([path.lower() for path in panel.attached], [beside.lower()],
                         "the library next to the program, loaded once")
        self.close_and_expect_no_write(panel, window)


class Library(Wine_Test):
    """Where inpout32.dll is taken from, and what happens when it is not usable."""

    def place(self, placements):
        """placements: {"program"|"cwd"|"path"|"system": library}. Returns start() options."""
        options = {"library": placements.get("program")}
        if "cwd" in placements:
            options["cwd"] = self.make_folder("cwd", placements["cwd"])
        if "path" in placements:
            options["extra_env"] = {"WINEPATH": wine.windows_path(self.make_folder("path", placements["path"]))}
        if "system" in placements:
            target = self.place_library(placements["system"], wine.system_folder(self.session.prefix))
            self.addCleanup(os.remove, target)
        return options

    def test_where_the_library_is_loaded_from(self):
        program_copy = ("program", "inpout32.dll")
        system_copy = r"C:\windows\system32\inpout32.dll"
        cases = [
            ("program folder", {"program": "out32"}, program_copy),
            ("system folder", {"system": "out32"}, system_copy),
            ("program folder before system folder", {"program": "out32", "system": "out32"}, program_copy),
            ("program folder before current directory and PATH",
             {"program": "out32", "cwd": "out32", "path": "out32"}, program_copy),
            # Out32(short, short) as MSVC and MinGW decorate it without a .def file: the same function.
            ("decorated _Out32@8", {"program": "msvc-decorated"}, program_copy),
            ("decorated Out32@8", {"program": "mingw-decorated"}, program_copy),
        ]
        for _, placements, loaded in self.cases(cases):
            panel, window = self.start_panel(**self.place(placements))
            expected = wine.windows_path(os.path.join(self.folder, *loaded)) if isinstance(loaded, tuple) else loaded
            self.assertEqual([path.lower() for path in panel.attached], [expected.lower()])
            self.click(window, "box8")
            self.assertEqual(panel.read_writes(8), [255] * 7 + [127], "the library's Out32 is called")
            self.close_and_expect_no_write(panel, window)

    def test_unusable_library_ends_the_program_before_the_panel_shows(self):
        program = lambda: wine.windows_path(os.path.join(self.folder, "program"))  # noqa: E731
        not_found = lambda: ["inpout32.dll not found", program() + " ",  # noqa: E731
                             r"C:\windows\system32" + " ", "folder of lptpanel.exe"]
        in_program = lambda text: [text, program() + r"\inpout32.dll"]  # noqa: E731
        cases = [
            ("missing", {}, not_found),
            ("only in the current directory", {"cwd": "out32"}, not_found),
            ("only on PATH", {"path": "out32"}, not_found),
            ("without Out32", {"program": "no-out32"}, lambda: in_program("has no operation Out32")),
            # A decoration for 4 bytes of arguments is another function: calling it would unbalance the stack.
            ("only _Out32@4", {"program": "wrong-size"}, lambda: in_program("has no operation Out32")),
            ("not a library", {"program": "not-a-dll"}, lambda: in_program("could not be loaded")),
        ]
        for _, placements, message in self.cases(cases):
            watch = MapWatch(self.x)
            self.addCleanup(watch.close)
            panel = self.start(**self.place(placements))
            message_box = self.x.wait_for_window("lptpanel")
            mapped = watch.names()
            self.assertIn("lptpanel", mapped, "the watch sees the message box")
            self.assertNotIn("Form1", mapped, "the panel never shows")
            self.x.key(message_box, "Return")
            status, calls, errors = panel.finish()
            self.assertEqual(status, 1)
            self.assertEqual(calls, [], "no write happens")
            self.assertTrue(errors.startswith("lptpanel: "), errors)
            self.assertEqual(errors.count("\n"), 1, f"one line: {errors!r}")
            # Line breaks compared as spaces (standard error may fold them); a part ending in a
            # space must be followed by white space.
            for part in message():
                needle = " ".join(part.split()) + (" " if part.endswith(" ") else "")
                self.assertIn(needle, " ".join(errors.split()) + " ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
