"""The real Linux binary's messages by the exact bytes on standard error: one encoding per
message, the locale's (the program's texts and the C library's alike, characters the locale
lacks replaced as glibc's iconv replaces them), and values from outside shown with control
characters and bytes that are not UTF-8 as \\xNN, never breaking the line."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import made_up_machine  # noqa: E402
from language import transliterated  # noqa: E402

LPTPANEL = os.environ["LPTPANEL"]
LATIN_1 = "de_DE.ISO-8859-1"
NOT_AN_ADDRESS = b"is neither an I/O address (decimal, or hexadecimal with 0x) nor a device (a path beginning with /)"


def environment(locale):
    return dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL=locale, LANGUAGE="", XDG_CONFIG_HOME="/nonexistent")


def locale_exists(locale):
    return subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().replace("-", "").count(
        locale.lower().replace("-", "")) > 0


def last_line(arguments, locale, machine=None):
    """The program's last line on standard error, as bytes."""
    command = [LPTPANEL, *arguments]
    with tempfile.TemporaryDirectory() as root:
        if machine:
            command = made_up_machine.command(root, command, *machine)
        result = subprocess.run(command, env=environment(locale), stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60)
    return result.stderr.splitlines(keepends=True)[-1]


# A port at 888 whose node has no driver: the message holds the C library's text (ENXIO).
NO_DRIVER = ({"parport0": "888\t1912\n"}, "mknod -m 666 /dev/parport0 c 99 0")


class Encodings(unittest.TestCase):
    def test_one_encoding_per_message(self):
        for locale in ["de_DE.UTF-8", LATIN_1]:
            self.assertTrue(locale_exists(locale), f"{locale} (scripts/install-deps test makes it)")
        cases = []
        # The C library's text needs a made-up machine (root and mount namespaces).
        if made_up_machine.namespaces_work():
            german = last_line([], "de_DE.UTF-8", NO_DRIVER)
            self.assertIn("Gerät".encode(), german)
            # German in Latin-1: the program's words and strerror's, both in Latin-1.
            cases.append(("German, Latin-1, the C library's text in it", [], LATIN_1, NO_DRIVER,
                          german.decode("utf-8").encode("latin-1")))
        cases += [
            ("C: ASCII", [], "C", NO_DRIVER,
             b"lptpanel: No driver behind /dev/parport0: It is the parallel port at 888 (0x378). Its device node "
             b"has no driver behind it (" + os.strerror(6).encode() + b"); load the drivers: sudo modprobe "
             b"parport_pc ppdev.\n"),
            ("German, Latin-1: quotes it lacks replaced", ["--port", "0x37\u00e4"], LATIN_1, None,
             transliterated(last_line(["--port", "0x37\u00e4"], "de_DE.UTF-8"), LATIN_1)),
            ("C: a letter it lacks replaced", ["--port", "0x37\u00e4"], "C", None,
             b"lptpanel: --port '0x37?' " + NOT_AN_ADDRESS + b" (try --help)\n"),
        ]
        for name, arguments, locale, machine, expected in cases:
            with self.subTest(name):
                if machine and not made_up_machine.namespaces_work():
                    self.skipTest("needs root and mount namespaces")
                self.assertEqual(last_line(arguments, locale, machine), expected)

    def test_values_from_outside_are_escaped(self):
        cases = [
            ("a newline in --port's value", ["--port", b"0x378\n"],
             b"lptpanel: --port '0x378\\x0A' " + NOT_AN_ADDRESS + b" (try --help)\n"),
            ("a terminal's escape and a byte that is not UTF-8", [b"--\xff\x1b[31mred"],
             b"lptpanel: unknown argument '--\\xFF\\x1B[31mred' (try --help)\n"),
            ("a C1 control", ["--port", b"0x\xc2\x9b31m"],
             b"lptpanel: --port '0x\\xC2\\x9B31m' " + NOT_AN_ADDRESS + b" (try --help)\n"),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name):
                result = subprocess.run([os.fsencode(LPTPANEL), *[os.fsencode(a) for a in arguments]],
                                        env=environment("C.UTF-8"), capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (2, expected))


if __name__ == "__main__":
    unittest.main(verbosity=2)
