"""The settings file through the real Linux binary on a made-up machine (made_up_machine): every
row of the table of file bytes (settings_table) goes for the same port, or ends with the same
error, as on Windows; every row of the table of port choices goes for its port or error; and what is not a regular file, or too large, ends at once with status 2
and a message naming the file. The made-up machine has ports but no ppdev, so the message names
the port the program went for and nothing is written."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import made_up_machine  # noqa: E402
import settings_table  # noqa: E402
from own_settings import use_own_settings_folder  # noqa: E402

use_own_settings_folder()

LPTPANEL = os.environ["LPTPANEL"]
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen", LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="C.UTF-8")
PORTS = {"parport0": "632\t1656\n", "parport1": "956\t1980\n", "parport2": "888\t1912\n", "parport3": "57360\t57364\n"}
# Not a measure: a start that hangs (on a FIFO, say) is ended here and fails.
HANG = 60


def problem_text(problem, name):
    """What the program says of a value (called name) that is no port."""
    kind, *facts = problem
    if kind == "not an address":
        return (f"{name} '{facts[0]}' is neither an I/O address (decimal, or hexadecimal with 0x) "
                "nor a device (a path beginning with /)")
    if kind == "out of range":
        return f"{name} {facts[0]} is out of range: an I/O address is 1 to 65535 (0xFFFF)"
    if kind == "empty":
        return f"{name} needs an I/O address or a device"
    raise ValueError(kind)


def expected_line(expectation, file):
    """The program's last line on standard error for an expectation that is an error."""
    if expectation[0] == "file":
        return "lptpanel: " + expectation[1].format(file=file)
    return f"lptpanel: {file}: " + problem_text(expectation, "port")


def run(root, user_file, prepare=None, arguments=(), machine_file=None):
    command = made_up_machine.command(root, [LPTPANEL, *arguments], PORTS, user_file=user_file,
                                      machine_file=machine_file)
    if prepare:
        prepare(os.path.join(root, "config", "lptpanel"))
    result = subprocess.run(command, env=ENV, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace", timeout=HANG)
    return result.returncode, result.stdout, result.stderr


@unittest.skipUnless(made_up_machine.namespaces_work(), "needs root and mount namespaces")
class Settings_Table(unittest.TestCase):
    def test_every_row(self):
        for name, data, expectation in settings_table.ROWS:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                status, stdout, stderr = run(root, data)
                file = os.path.join(root, "config", "lptpanel", "lptpanel.conf")
                if expectation[0] == "port":
                    address = expectation[1]
                    self.assertEqual((status, stdout), (1, ""), stderr)
                    self.assertIn(f"the parallel port at {address} (0x{address:X})", stderr)
                else:
                    self.assertEqual((status, stdout), (2, ""), stderr)
                    self.assertEqual(stderr.splitlines()[-1:], [expected_line(expectation, file)])


@unittest.skipUnless(made_up_machine.namespaces_work(), "needs root and mount namespaces")
class Port_Choice_Table(unittest.TestCase):
    """Which port a start goes for: every row of settings_table.CHOICES."""

    def test_every_row(self):
        for name, arguments, user_file, machine_file, expectation in settings_table.choices_for("linux"):
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                status, stdout, stderr = run(root, user_file, arguments=arguments, machine_file=machine_file)
                whose, *facts = expectation
                if whose == "port":
                    address = facts[0]
                    node = next(name for name, base in PORTS.items() if int(base.split()[0]) == address)
                    self.assertEqual((status, stdout), (1, ""), stderr)
                    self.assertIn(f"lptpanel: The ppdev driver is not loaded: /dev/{node}, the parallel port at "
                                  f"{address} (0x{address:X})", stderr)
                    continue
                self.assertEqual((status, stdout), (2, ""), stderr)
                if whose == "--port":
                    line = f"lptpanel: {problem_text(facts[0], '--port')} (try --help)"
                else:
                    file = (os.path.join(root, "config", "lptpanel", "lptpanel.conf") if whose == "user"
                            else "/etc/xdg/lptpanel/lptpanel.conf")
                    line = f"lptpanel: {file}: " + problem_text(facts[0], "port")
                self.assertEqual(stderr.splitlines()[-1:], [line])


@unittest.skipUnless(made_up_machine.namespaces_work(), "needs root and mount namespaces")
class Not_A_Settings_File(unittest.TestCase):
    def test_refused_at_once(self):
        def make(how):
            def prepare(folder):
                os.makedirs(folder, exist_ok=True)
                how(os.path.join(folder, "lptpanel.conf"))
            return prepare

        def large(path):
            with open(path, "wb") as file:
                file.write(b"[lptpanel]\nport=0x278\n" + b";" * (1024 * 1024) + b"\n")

        cases = [
            ("a FIFO", make(os.mkfifo), "it is a named pipe (FIFO), not a settings file."),
            ("a device", make(lambda path: os.symlink("/dev/zero", path)), "it is a device, not a settings file."),
            ("a directory", make(os.mkdir), "it is a folder, not a settings file."),
            ("a symlink loop", make(lambda path: os.symlink("lptpanel.conf", path)),
             "Too many levels of symbolic links"),
            ("over 1 MiB", make(large), "it is larger than 1024 KiB, too large for a settings file."),
        ]
        for name, prepare, reason in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                status, stdout, stderr = run(root, None, prepare)
                file = os.path.join(root, "config", "lptpanel", "lptpanel.conf")
                self.assertEqual((status, stdout), (2, ""), stderr)
                self.assertEqual(stderr.splitlines()[-1:], [f"lptpanel: Cannot read {file}: {reason}"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
