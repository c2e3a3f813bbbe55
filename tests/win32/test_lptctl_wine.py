"""lptctl.exe under Wine with the test port library beside it: each command's calls of Out32 and
Inp32 as the library logs them, the exact output and exit status, the errors, in every language.

Run:  python3 test_lptctl_wine.py Lptctl
Needs LPTCTL_EXE and what test_lptpanel_wine.py needs."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402  (puts tests/support on the path)
from language import ENGLISH, LANGUAGES, Message, in_language, said  # noqa: E402
from test_lptpanel_wine import Wine_Test  # noqa: E402

LPTCTL_EXE = os.environ["LPTCTL_EXE"]
CATALOGUES = os.path.join(os.path.dirname(LPTCTL_EXE), "locale")


class Lptctl(Wine_Test):
    def run_lptctl(self, arguments, library="out32", inputs="", ini=None, language=ENGLISH):
        """(status, stdout, stderr, the library's log lines but "attach") of one run."""
        program = self.make_folder("program", library)
        exe = os.path.join(program, "lptctl.exe")
        shutil.copyfile(LPTCTL_EXE, exe)
        if ini is not None:
            with open(os.path.join(program, "lptpanel.ini"), "w", newline="\r\n") as file:
                file.write(ini)
        self.session.resume()
        env = in_language(dict(self.session.env, LPTPANEL_TEST_PORT_LOG=wine.windows_path(self.log),
                               LPTPANEL_TEST_PORT_INPUT=inputs), language)
        result = subprocess.run(["wine", exe, *arguments], cwd=program, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        log = []
        if os.path.exists(self.log):
            with open(self.log) as file:
                log = [line.rstrip("\n") for line in file if not line.startswith("attach ")]
        os.remove(self.log) if os.path.exists(self.log) else None
        text = lambda data: data.decode("utf-8", errors="replace").replace("\r\n", "\n")  # noqa: E731
        return result.returncode, text(result.stdout), text(result.stderr), log

    def test_commands(self):
        # (name, arguments, the port's bytes as the library gives them, lptpanel.ini,
        #  status, stdout, the library's calls)
        cases = [
            ("set a value", ["set", "0x0F"], "", None, 0, "", ["Inp32 888 255", "Out32 888 15"]),
            ("set pins keeps the others", ["set", "2=0", "9=1", "1=0", "17=1"], "888=128 890=12", None, 0, "",
             ["Inp32 888 128", "Inp32 888 128", "Out32 888 128", "Inp32 890 12", "Out32 890 5"]),
            ("get all three", ["get"], "888=85 889=120 890=4", None, 0, "data=85 status=120 control=4\n",
             ["Inp32 888 85", "Inp32 888 85", "Inp32 889 120", "Inp32 890 4"]),
            # Status bit 7 (pin 11) and control bits 0, 1, 3 (pins 1, 14, 17) are inverted.
            ("get pins", ["get", "11", "10", "1", "14", "16", "17", "2"], "888=1 889=56 890=4", None, 0,
             "1 0 1 1 1 1 1\n", None),
            ("pulse: two writes", ["pulse", "0x01", "2ms"], "888=170", None, 0, "",
             ["Inp32 888 170", "Inp32 888 170", "Out32 888 1", "Out32 888 170"]),
            ("--port", ["--port", "0x278", "get", "status"], "632=0 633=135", None, 0, "135\n",
             ["Inp32 632 0", "Inp32 633 135"]),
            ("lptpanel.ini", ["get", "data"], "57360=7", "[lptpanel]\nport=0xE010\n", 0, "7\n",
             ["Inp32 57360 7", "Inp32 57360 7"]),
            ("watch ends at its timeout", ["watch", "10", "--timeout", "30ms"], "889=64", None, 0, "10=1\n", None),
            ("list: Wine has no parallel port", ["list"], "", None, 0, "", []),
        ]
        for name, arguments, inputs, ini, status, stdout, calls in self.cases(cases):
            got_status, got_stdout, stderr, log = self.run_lptctl(arguments, inputs=inputs, ini=ini)
            self.assertEqual((got_status, got_stdout), (status, stdout), stderr)
            if calls is not None:
                self.assertEqual(log, calls)

    def test_errors(self):
        m = Message
        usage = lambda problem: m("{1} (try --help)", problem)  # noqa: E731
        # (name, arguments, library, status, how the line on stderr begins)
        cases = [
            ("no library", ["get"], None, 1, ["lptctl: ", m("inpout32.dll not found"), ": "]),
            ("a library without Inp32", ["get"], "out32-only", 1, ["lptctl: ", m("inpout32.dll has no Inp32"), ": "]),
            ("the library's driver stopped", ["set", "1"], "driver-stopped", 1,
             ["lptctl: ", m("The port driver of inpout32.dll is not running"), ": "]),
            ("a bad value", ["set", "256"], "out32", 2,
             ["lptctl: ", usage(m("'{1}' is not a value: a value is 0 to 255, decimal or hexadecimal with 0x", "256"))]),
            ("no --simulate on Windows", ["--simulate", "get"], "out32", 2,
             ["lptctl: ", usage(m("unknown argument '{1}'", "--simulate"))]),
            ("a bad --port", ["--port", "lpt1", "get"], "out32", 2,
             ["lptctl: ", usage(m("{1} '{2}' is not an I/O address (decimal, or hexadecimal with 0x)", "--port",
                                  "lpt1"))]),
        ]
        for name, arguments, library, status, line in self.cases(cases):
            for language in LANGUAGES.values():
                got_status, stdout, stderr, log = self.run_lptctl(arguments, library=library, language=language)
                self.assertEqual((got_status, stdout), (status, ""), stderr)
                self.assertTrue(stderr.startswith(said(line, language, CATALOGUES)), stderr)
                self.assertEqual([call for call in log if call.startswith("Out32")], [])

    def test_help_fits_80_columns_in_each_language(self):
        for language in LANGUAGES.values():
            status, stdout, stderr, _ = self.run_lptctl(["--help"], language=language)
            self.assertEqual(status, 0, stderr)
            self.assertIn("lptctl", stdout.splitlines()[0])
            self.assertNotIn("--simulate", stdout)
            self.assertLessEqual(max(len(line) for line in stdout.splitlines()), 80, stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
