"""The download for Windows users, build/dist/lptpanel-<version>-win32.zip: what it holds, and
the program run under Wine from the unpacked folder with the test port library put beside it.

Run one group:  python3 test_zip.py Zip_Contents|Zip_Scenarios
Needs LPTPANEL_ZIP, LPTPANEL_EXE, LPTPANEL_VERSION, LPTPANEL_LICENSE (the root LICENSE) and,
for Zip_Scenarios, what test_lptpanel_wine.py needs."""
import os
import shutil
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402
from test_lptpanel_wine import TEST_LIBRARIES, Scenarios  # noqa: E402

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

    def test_one_folder_with_the_program_its_readmes_and_licence(self):
        self.assertEqual(os.path.basename(LPTPANEL_ZIP), f"{FOLDER}.zip")
        files = sorted(name for name in self.zip.namelist() if not name.endswith("/"))
        self.assertEqual(files, [f"{FOLDER}/{name}" for name in ("LICENSE.txt", "LIESMICH.txt", "README.txt",
                                                                 "lptpanel.exe")],
                         "no inpout32.dll: the user brings their own")
        with open(LPTPANEL_EXE, "rb") as exe:
            self.assertEqual(self.zip.read(f"{FOLDER}/lptpanel.exe"), exe.read(), "the program as built")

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
                     "Auf Deutsch: LIESMICH.txt"]:
            with self.subTest(part):
                self.assertIn(part, text)

    def test_german_readme_says_the_same(self):
        raw = self.zip.read(f"{FOLDER}/LIESMICH.txt")
        self.assertTrue(raw.startswith(b"\xef\xbb\xbf"), "Notepad before Windows 10 takes UTF-8 by its mark")
        german, english = self.text("LIESMICH.txt"), self.text("README.txt")
        text = " ".join(german.split())
        for part in [f"lptpanel {VERSION} für Windows", "neben lptpanel.exe", "nimmt es sie nie", "PATH", "liegt nicht bei",
                     "Als Administrator ausführen", "Speicher-Integrität", "Windows XP mit Service Pack 3",
                     "32-Bit und 64-Bit", "KB2533623", "Datenleitung D0 D1 D2 D3 D4 D5 D6 D7",
                     "DB-25-Pin 2 3 4 5 6 7 8 9", "Masse liegt auf den Pins 18 bis 25", "low-aktiv",
                     "0 Das Fenster wurde geschlossen", "1 lptpanel konnte nicht", "2 Die Befehlszeile",
                     "[lptpanel] port=0xE010", "Geräte-Manager", "Eigenschaften", "Ressourcen",
                     "Der erste \"E/A-Bereich\" ist die Adresse", "lptpanel.exe --port 0xE010", "Verknüpfung", "Ziel",
                     "LICENSE.txt"]:
            with self.subTest(part):
                self.assertIn(part, text)
        # The captions are the program's own in every language.
        for caption in ['"Form1"', '"Alle - Ein"', '"Alle - Aus"']:
            with self.subTest(caption):
                self.assertEqual(german.count(caption), english.count(caption))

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
                    if line.startswith("      ") and line.strip().startswith(("[", "port=", "lptpanel.exe"))]
        self.assertEqual(literal(german), literal(english))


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
