"""lptctl.exe under Wine with the test port library beside it: each command's calls of Out32 and
Inp32 as the library logs them, the exact output and exit status, the errors, in every language.

Run:  python3 test_lptctl_wine.py Lptctl
Needs LPTCTL_EXE and what test_lptpanel_wine.py needs."""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import time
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

    def test_the_advice_names_lptctl(self):
        # The port library's messages, shared with the panel, name lptctl and lptctl.exe here.
        m = Message
        cases = [
            ("no library", None, ["lptctl: ", m("inpout32.dll not found"), ": "],
             m("lptctl looked for the port library inpout32.dll in:{1}\nPlace the 32-bit inpout32.dll in the folder "
               "of lptctl.exe and run lptctl again.", "\0")),
            ("the library's driver stopped", "driver-stopped",
             ["lptctl: ", m("The port driver of inpout32.dll is not running"), ": "],
             m("{1} is loaded, but the driver through which it reaches the port is not running: nothing written "
               "would reach the port's lines.\nRun lptctl once in a command prompt started with \"Run as "
               "administrator\" (right-click Command Prompt) so that the library can install its driver, then run "
               "it as usual. On Windows 11, memory integrity (Windows Security, Device security, Core isolation) can "
               "block the driver.", "\0")),
        ]
        for name, library, headline, detail in self.cases(cases):
            for language in LANGUAGES.values():
                status, stdout, stderr, _ = self.run_lptctl(["set", "1"], library=library, language=language)
                self.assertEqual((status, stdout), (1, ""), stderr)
                # The detail's folders or file stand where the field is: the words on either side.
                before, after = said(detail, language, CATALOGUES).replace("\n", " ").split("\0")
                self.assertTrue(stderr.startswith(said(headline, language, CATALOGUES) + before), stderr)
                self.assertTrue(stderr.endswith(after + "\n"), stderr)

    def test_a_console_gets_the_whole_message(self):
        # Standard error a console (a terminal under Wine): the line in the terminal's characters,
        # the console wrapping it at its width.
        program = self.make_folder("program", "out32")
        exe = os.path.join(program, "lptctl.exe")
        shutil.copyfile(LPTCTL_EXE, exe)
        self.session.resume()
        problem = Message("{1} (try --help)",
                          Message("'{1}' is not a value: a value is 0 to 255, decimal or hexadecimal with 0x", "256"))
        for language_name, language in LANGUAGES.items():
            with self.subTest(language=language_name):
                master, terminal = pty.openpty()
                process = subprocess.Popen(["wine", exe, "set", "256"], cwd=program,
                                           env=in_language(dict(self.session.env), language),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=terminal)
                os.close(terminal)
                screen = read_until_closed(master, process)
                self.assertEqual(process.wait(timeout=120), 2)
                text = re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]", b"", screen).replace(b"\r", b"").replace(b"\n", b"")
                self.assertEqual(text.decode("utf-8"), said(["lptctl: ", problem], language, CATALOGUES))

    def test_help_fits_80_columns_in_each_language(self):
        for language in LANGUAGES.values():
            status, stdout, stderr, _ = self.run_lptctl(["--help"], language=language)
            self.assertEqual(status, 0, stderr)
            self.assertIn("lptctl", stdout.splitlines()[0])
            self.assertNotIn("--simulate", stdout)
            self.assertLessEqual(max(len(line) for line in stdout.splitlines()), 80, stdout)


def read_until_closed(master, process, timeout=120):
    """What a program writes to the terminal whose other end is master, until it ends."""
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if select.select([master], [], [], 0.5)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program's end closed the terminal
                break
            if not chunk:
                break
            data += chunk
        elif process.poll() is not None:
            break
    os.close(master)
    return data


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
