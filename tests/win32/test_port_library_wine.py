"""lptpanel.exe under Wine and the port library beyond its Out32: the driver check, where the
library's own DLLs come from, and the message each kind of load failure gives.

Run one group:  python3 test_port_library_wine.py Driver_Check|Dependencies|Load_Failures
Needs what test_lptpanel_wine.py needs."""
import glob
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402  (puts tests/support on the path)
from test_lptpanel_wine import TEST_LIBRARIES, Wine_Test  # noqa: E402
from xserver import MapWatch  # noqa: E402

HELPER = os.path.join(TEST_LIBRARIES, "helper", "port_helper.dll")

# A real 64-bit DLL (PE32+, x86-64), as a user who took the wrong download has one.
SIXTY_FOUR_BIT_DLLS = sorted(glob.glob("/usr/lib/*/wine/x86_64-windows/*.dll"))

NOT_RUNNING = ["The port driver of inpout32.dll is not running", "Run as administrator", "memory integrity"]


def folded(text):
    """The text with every run of white space (line breaks too) as one space: the message box
    and standard error break lines differently."""
    return " ".join(text.split())


class Port_Library_Test(Wine_Test):
    def place(self, library=None, helper=None, system=None):
        """library: the kind beside the program; helper: where port_helper.dll goes ("program",
        "cwd", "path", "system"); system: a kind for the system folder. Returns start() options."""
        options = {"library": library}
        if system:
            target = self.place_library(system, wine.system_folder(self.session.prefix))
            self.addCleanup(os.remove, target)
        if helper == "cwd":
            options["cwd"] = self.make_folder("cwd")
        if helper == "path":
            options["extra_env"] = {"WINEPATH": wine.windows_path(self.make_folder("path"))}
        if helper:
            folder = {"program": lambda: self.make_folder("program"),
                      "cwd": lambda: options["cwd"],
                      "path": lambda: os.path.join(self.folder, "path"),
                      "system": lambda: wine.system_folder(self.session.prefix)}[helper]()
            target = os.path.join(folder, "port_helper.dll")
            shutil.copyfile(HELPER, target)
            if helper == "system":
                self.addCleanup(os.remove, target)
        return options

    def expect_working_panel(self, options):
        panel, window = self.start_panel(**options)
        self.click(window, "box8")
        self.assertEqual(panel.read_writes(8), [255] * 7 + [127], "the library's Out32 is called")
        self.close_and_expect_no_write(panel, window)
        return panel

    def expect_message(self, options, parts, absent=()):
        """The program ends with status 1 and the message (its headline first), no write, the
        panel never shown, and no window but lptpanel's message box."""
        watch = MapWatch(self.x)
        self.addCleanup(watch.close)
        panel = self.start(**options)
        message_box = self.x.wait_for_window("lptpanel")
        mapped = watch.names()
        self.assertEqual(set(mapped), {"lptpanel"}, "only lptpanel's own message box shows")
        self.x.key(message_box, "Return")
        status, calls, errors = panel.finish()
        self.assertEqual(status, 1)
        self.assertEqual(calls, [], "no write happens")
        self.assertTrue(errors.startswith("lptpanel: " + parts[0]), errors)
        for part in parts:
            self.assertIn(folded(part), folded(errors))
        for part in absent:
            self.assertNotIn(part, errors)
        return panel


class Driver_Check(Port_Library_Test):
    """A library with IsInpOutDriverOpen is asked once, before the first write."""

    def test_a_running_driver_lets_the_panel_work(self):
        for _, library, checks in self.cases([
            ("IsInpOutDriverOpen TRUE", "driver-running", [(1, 0)]),
            # Not the driver check's argument size: not called, the library used as one without it.
            ("only _IsInpOutDriverOpen@4", "driver-stopped-wrong-size", []),
        ]):
            panel = self.expect_working_panel(self.place(library))
            self.assertEqual(panel.driver_checks, checks, "(result, writes before it)")

    def test_a_stopped_driver_ends_the_program_before_the_panel_shows(self):
        for _, library in self.cases([
            ("IsInpOutDriverOpen", "driver-stopped"),
            ("_IsInpOutDriverOpen@0", "driver-stopped-msvc"),
            ("IsInpOutDriverOpen@0", "driver-stopped-mingw"),
        ]):
            beside = wine.windows_path(os.path.join(self.folder, "program", "inpout32.dll"))
            panel = self.expect_message(self.place(library), NOT_RUNNING + [beside])
            self.assertEqual(panel.driver_checks, [(0, 0)], "asked once, before any write")


class Dependencies(Port_Library_Test):
    """A library that imports port_helper.dll gets it only from beside itself or the system folder."""

    def test_the_helper_beside_the_library_or_in_the_system_folder(self):
        for _, placement in self.cases([
            ("beside the library", dict(library="needs-helper", helper="program")),
            ("library and helper in the system folder", dict(system="needs-helper", helper="system")),
            ("helper in the system folder", dict(library="needs-helper", helper="system")),
        ]):
            self.expect_working_panel(self.place(**placement))

    def test_a_helper_only_on_path_or_in_the_current_directory_is_not_taken(self):
        for _, helper in self.cases([("only on PATH", "path"), ("only in the current directory", "cwd"),
                                     ("nowhere", None)]):
            beside = wine.windows_path(os.path.join(self.folder, "program", "inpout32.dll"))
            self.expect_message(self.place("needs-helper", helper),
                                ["A DLL that inpout32.dll needs is missing", beside, "(error 126)",
                                 "never from the current folder or PATH"],
                                absent=["64-bit", "32-bit program"])


class Load_Failures(Port_Library_Test):
    """Each error its own headline and hint."""

    def test_the_hint_follows_the_error(self):
        bitness = ["inpout32.dll is not a 32-bit library", "(error 193)", "64-bit library or no library at all"]
        cases = [
            ("not a library", "not-a-dll", {}, bitness),
            ("a library whose DllMain refuses", "out32", {"LPTPANEL_TEST_PORT_REFUSE_ATTACH": "1"},
             ["inpout32.dll could not be loaded", "(error 1114)", "working copy"]),
            ("a 64-bit library", SIXTY_FOUR_BIT_DLLS[0] if SIXTY_FOUR_BIT_DLLS else None, {}, bitness),
        ]
        for _, library, env, parts in self.cases(cases):
            if library is None:
                self.skipTest("no 64-bit DLL on this machine (Wine's x86_64-windows folder)")
            options = {"library": None, "extra_env": env}
            panel_folder = self.make_folder("program")
            if os.path.isabs(library):
                shutil.copyfile(library, os.path.join(panel_folder, "inpout32.dll"))
            else:
                self.place_library(library, panel_folder)
            beside = wine.windows_path(os.path.join(panel_folder, "inpout32.dll"))
            absent = [] if parts is bitness else ["64-bit", "32-bit program"]
            self.expect_message(options, parts + [beside], absent)


if __name__ == "__main__":
    unittest.main(verbosity=2)
