"""The download for Windows users, build/dist/lptpanel-<version>-win32.zip: what it holds, and
the program run under Wine from the unpacked folder with the test port library put beside it.

Run one group:  python3 test_zip.py Zip_Contents|Zip_Scenarios|Zip_Lptctl|Zip_Reproducible
Needs LPTPANEL_ZIP, LPTPANEL_EXE, LPTPANEL_CTL_EXE, LPTPANEL_VERSION, LPTPANEL_LICENSE (the root LICENSE) and,
for Zip_Scenarios, what test_lptpanel_wine.py needs; for Zip_Reproducible, LPTPANEL_SOURCE
(the checkout the zip was built from)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402
from test_lptpanel_wine import TEST_LIBRARIES, Scenarios, Wine_Test  # noqa: E402
from checkout import source_files  # noqa: E402

LPTPANEL_ZIP = os.environ["LPTPANEL_ZIP"]
LPTPANEL_EXE = os.environ["LPTPANEL_EXE"]
VERSION = os.environ["LPTPANEL_VERSION"]
FOLDER = f"lptpanel-{VERSION}-win32"


class Zip_Contents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(LPTPANEL_ZIP)
        cls.addClassCleanup(cls.zip.close)

    def text(self, name):
        # utf-8-sig: the German README starts with the byte order mark that Notepad reads.
        return self.zip.read(f"{FOLDER}/{name}").decode("utf-8-sig")

    def test_one_folder_with_the_programs_their_readmes_and_licence(self):
        self.assertEqual(os.path.basename(LPTPANEL_ZIP), f"{FOLDER}.zip")
        files = sorted(name for name in self.zip.namelist() if not name.endswith("/"))
        self.assertEqual(files, [f"{FOLDER}/{name}" for name in ("LICENSE.txt", "LIESMICH.txt", "README.txt",
                                                                 "lptctl.exe", "lptpanel.exe")],
                         "no inpout32.dll: the user brings their own")
        for name, built in [("lptpanel.exe", LPTPANEL_EXE), ("lptctl.exe", os.environ["LPTPANEL_CTL_EXE"])]:
            with self.subTest(name), open(built, "rb") as exe:
                self.assertEqual(self.zip.read(f"{FOLDER}/{name}"), exe.read(), "the program as built")

    def test_text_files_have_windows_line_ends(self):
        for name in ("README.txt", "LIESMICH.txt", "LICENSE.txt"):
            with self.subTest(name):
                text = self.text(name)
                self.assertGreater(text.count("\r\n"), 10)
                self.assertEqual(text.count("\n"), text.count("\r\n"), "no bare LF")
                self.assertEqual(text.count("\r"), text.count("\r\n"), "no bare CR")

    def test_licence_is_the_projects(self):
        with open(os.environ["LPTPANEL_LICENSE"], encoding="utf-8") as licence:
            expected = licence.read()
        self.assertIn("Copyright (c) 2026 the lptpanel authors", expected)
        self.assertEqual(self.text("LICENSE.txt").replace("\r\n", "\n"), expected)

    def test_readme_says_what_a_user_needs(self):
        text = " ".join(self.text("README.txt").split())
        for part in [f"lptpanel {VERSION}", "next to lptpanel.exe", "never takes it from the current folder",
                     "PATH", "It is not included", "Run as administrator", "memory integrity",
                     "Windows XP with Service Pack 3", "32-bit and 64-bit", "KB2533623",
                     "Data line D0 D1 D2 D3 D4 D5 D6 D7", "DB-25 pin 2 3 4 5 6 7 8 9",
                     "Ground is on pins 18 to 25", "active-low", "0 the window was closed", "1 lptpanel could not",
                     "beside lptpanel.exe", "[lptpanel] port=0xE010", "Device Manager", "Properties", "Resources",
                     "the first \"I/O Range\"", "lptpanel.exe --port 0xE010", "shortcut", "Target", "2 the command line",
                     "Auf Deutsch: LIESMICH.txt", "From cmd.exe: lptctl.exe", "lptctl.exe set 0x0F",
                     "lptctl.exe get data status 10", "lptctl.exe pulse 0xFE 5ms",
                     "the panel's checked box k is data pin k+1 at level 0", "%ERRORLEVEL%"]:
            with self.subTest(part):
                self.assertIn(part, text)

    def test_german_readme_says_the_same(self):
        raw = self.zip.read(f"{FOLDER}/LIESMICH.txt")
        self.assertTrue(raw.startswith(b"\xef\xbb\xbf"), "Notepad before Windows 10 takes UTF-8 by its mark")
        german, english = self.text("LIESMICH.txt"), self.text("README.txt")
        text = " ".join(german.split())
        for part in [f"lptpanel {VERSION} für Windows", "neben lptpanel.exe", "nimmt es sie nie", "PATH", "liegt nicht bei",
                     "Als Administrator ausführen", "Speicherintegrität", "Windows XP mit Service Pack 3",
                     "32-Bit und 64-Bit", "KB2533623", "Datenleitung D0 D1 D2 D3 D4 D5 D6 D7",
                     "DB-25-Pin 2 3 4 5 6 7 8 9", "Masse liegt auf den Pins 18 bis 25", "low-aktiv",
                     "0 Das Fenster wurde geschlossen", "1 lptpanel konnte nicht", "2 Die Befehlszeile",
                     "[lptpanel] port=0xE010", "Geräte-Manager", "Eigenschaften", "Ressourcen",
                     "Der erste „E/A-Bereich“ ist die Adresse", "lptpanel.exe --port 0xE010", "Verknüpfung", "Ziel",
                     "LICENSE.txt", "Aus cmd.exe: lptctl.exe", "lptctl.exe set 0x0F", "lptctl.exe get data status 10",
                     "lptctl.exe pulse 0xFE 5ms", "Kästchen k von lptpanel ist der Datenpin k+1 auf Pegel 0",
                     "%ERRORLEVEL%"]:
            with self.subTest(part):
                self.assertIn(part, text)
        # The captions are the program's own in every language, in German quoted as the program
        # quotes („…“).
        self.assertNotIn('"', german)
        for caption in ["Form1", "Alle - Ein", "Alle - Aus"]:
            with self.subTest(caption):
                self.assertEqual(german.count(f"„{caption}“"), english.count(f'"{caption}"'))

        # The same sections, each heading underlined to its length, and the same literal lines
        # (the settings file, the command, the exit codes).
        def headings(readme):
            lines = readme.splitlines()
            found = []
            for heading, rule in zip(lines, lines[1:]):
                if rule and set(rule) <= set("=-") and heading.strip():
                    self.assertEqual(len(rule), len(heading), heading)
                    found.append(rule[0])
            return found
        self.assertEqual(headings(german), headings(english))

        def literal(readme):
            return [line.strip() for line in readme.splitlines()
                    if line.startswith("      ") and line.strip().startswith(("[", "port=", "lptpanel.exe", "lptctl.exe"))]
        self.assertEqual(literal(german), literal(english))


class Zip_Lptctl(Wine_Test):
    """The README's three lptctl.exe commands, typed into cmd.exe in the unpacked download, with
    the test library beside it: what they print, their %ERRORLEVEL% and the library's calls."""

    def test_readme_commands_from_cmd(self):
        with zipfile.ZipFile(LPTPANEL_ZIP) as download:
            download.extractall(self.folder)
        program = os.path.join(self.folder, FOLDER)
        shutil.copyfile(os.path.join(TEST_LIBRARIES, "out32", "inpout32.dll"), os.path.join(program, "inpout32.dll"))
        with zipfile.ZipFile(LPTPANEL_ZIP) as download:
            readme = download.read(f"{FOLDER}/README.txt").decode("utf-8")
        commands = [line.strip() for line in readme.splitlines() if line.startswith("      lptctl.exe ")]
        self.assertEqual(len(commands), 3, commands)
        # The status lines as the library gives them: 0x78, every status pin high.
        expected = {"lptctl.exe set 0x0F": ("", ["Out32 888 15"]),
                    "lptctl.exe get data status 10": ("15 120 1", []),
                    "lptctl.exe pulse 0xFE 5ms": ("", ["Out32 888 254", "Out32 888 15"])}
        self.assertEqual(sorted(commands), sorted(expected))
        state = "888=255 889=120 890=4"
        for command in commands:
            with self.subTest(command):
                self.session.resume()
                env = dict(self.session.env, LPTPANEL_TEST_PORT_LOG=wine.windows_path(self.log),
                           LPTPANEL_TEST_PORT_INPUT=state, LC_ALL="C.UTF-8", LANGUAGE="")
                result = subprocess.run(["wine", wine.system_program("cmd.exe"), "/c",
                                         f"{command} & echo status %ERRORLEVEL%"], cwd=program,
                                        env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                out = [line for line in result.stdout.decode(errors="replace").replace("\r\n", "\n").splitlines()
                       if line.strip()]
                with open(self.log) as file:
                    writes = [line.strip() for line in file if line.startswith("Out32 ")]
                os.remove(self.log)
                printed, calls = expected[command]
                self.assertEqual(out, ([printed] if printed else []) + ["status 0"], result.stderr)
                self.assertEqual(writes, calls)
                if command.startswith("lptctl.exe set"):
                    state = "888=15 889=120 890=4"


class Zip_Scenarios(Scenarios):
    """Every scenario, by mouse, from the unpacked download with the test library beside it."""

    def start(self, library="out32", cwd=None, extra_env=None):
        with zipfile.ZipFile(LPTPANEL_ZIP) as download:
            download.extractall(self.folder)
        program = os.path.join(self.folder, FOLDER)
        shutil.copyfile(os.path.join(TEST_LIBRARIES, library, "inpout32.dll"), os.path.join(program, "inpout32.dll"))
        panel = wine.Panel(self.session, os.path.join(program, "lptpanel.exe"), cwd or program, self.log, extra_env)
        self.addCleanup(panel.kill)
        return panel


class Zip_Reproducible(unittest.TestCase):
    """The zip built again from a copy of the checkout in another folder, later, with another
    umask and time zone, as a user or a release machine builds it: the same bytes."""

    def test_a_build_elsewhere_later_gives_the_same_bytes(self):
        source = os.environ["LPTPANEL_SOURCE"]
        own = tempfile.mkdtemp(prefix="lptpanel-zip-elsewhere-")
        self.addCleanup(shutil.rmtree, own, ignore_errors=True)
        copy = os.path.join(own, "another", "folder", "lptpanel")
        previous = os.umask(0o077)  # the copy's files 0600: a mode taken from them would show
        try:
            for name in source_files(source):
                target = os.path.join(copy, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if os.path.islink(os.path.join(source, name)):
                    os.symlink(os.readlink(os.path.join(source, name)), target)
                else:
                    shutil.copyfile(os.path.join(source, name), target)  # dated now, not as the checkout
        finally:
            os.umask(previous)
        # Later by more than the zip's two-second resolution of times.
        time.sleep(max(0.0, os.stat(LPTPANEL_ZIP).st_mtime + 2.5 - time.time()))
        env = dict(os.environ, TZ="Asia/Kathmandu", LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="")
        for command in (["cmake", "--preset", "win32"],
                        ["cmake", "--build", "--preset", "win32", "--target", "lptpanel-zip", "--parallel", "2"]):
            result = subprocess.run(command, cwd=copy, env=env, capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, preexec_fn=lambda: os.umask(0o077), timeout=600)
            self.assertEqual(result.returncode, 0, f"{' '.join(command)}:\n{result.stdout}{result.stderr}")
        again = os.path.join(copy, "build", "dist", os.path.basename(LPTPANEL_ZIP))
        with open(LPTPANEL_ZIP, "rb") as first, open(again, "rb") as second:
            first_bytes, second_bytes = first.read(), second.read()
        if first_bytes != second_bytes:
            self.fail("the zips differ:\n" + "\n".join(differences(LPTPANEL_ZIP, again)))


def differences(first, second):
    """What differs between two zips, entry by entry: the header fields, then the contents."""
    lines = []
    with zipfile.ZipFile(first) as one, zipfile.ZipFile(second) as other:
        names = [info.filename for info in one.infolist()], [info.filename for info in other.infolist()]
        if names[0] != names[1]:
            lines.append(f"entries {names[0]} and {names[1]}")
        for a in one.infolist():
            if a.filename not in names[1]:
                continue
            b = other.getinfo(a.filename)
            for field in ("date_time", "external_attr", "create_system", "create_version", "extract_version",
                          "flag_bits", "compress_type", "extra", "comment", "file_size", "compress_size"):
                if getattr(a, field) != getattr(b, field):
                    lines.append(f"{a.filename}: {field} {getattr(a, field)!r} and {getattr(b, field)!r}")
            data = one.read(a.filename), other.read(a.filename)
            if data[0] != data[1]:
                offsets = [i for i, (x, y) in enumerate(zip(*data)) if x != y]
                lines.append(f"{a.filename}: {len(offsets)} bytes differ, the first at {offsets[:8]}"
                             + ("" if len(data[0]) == len(data[1]) else f"; {len(data[0])} and {len(data[1])} bytes"))
    return lines or ["no entry differs: the zip's own fields (its comment, the order of its records)"]


if __name__ == "__main__":
    unittest.main(verbosity=2)
