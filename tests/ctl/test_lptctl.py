"""The real lptctl binary: its commands on the simulated port (exact output, the trace of its
writes, the status), watch with the status lines driven, its errors in English and German, the
simulated port's file kept safe, and the ppdev path on made-up machines (root, mount namespaces):
a port another program holds, a user without permission, the port choice."""
import locale
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import made_up_machine  # noqa: E402
from language import ENGLISH, GERMAN, LANGUAGES, Message, check_available, in_language, said  # noqa: E402
from language import transliterated  # noqa: E402
from made_up_machine import namespaces_work  # noqa: E402
from own_settings import use_own_settings_folder  # noqa: E402

use_own_settings_folder()

LPTCTL = os.environ["LPTCTL"]
CATALOGUES = os.path.join(os.path.dirname(LPTCTL), "locale")
TIMEOUT = 60
LATIN_1 = "de_DE.ISO-8859-1"


def trace(value, address=888):
    return f"Out32 {address} {value} {value:08b}\n"


class Simulated(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.runtime = os.path.join(folder.name, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.env = in_language(dict(os.environ, XDG_RUNTIME_DIR=self.runtime, TMPDIR=folder.name), ENGLISH)

    def lptctl(self, *arguments, language=ENGLISH, env=None):
        result = subprocess.run([LPTCTL, *arguments], env=in_language(env or self.env, language),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
        return result.returncode, result.stdout, result.stderr

    def test_commands_in_sequence(self):
        # Each row runs after the ones above it, on the same simulated port: (arguments, stdout).
        # A new port has every pin high: data 255, status 0x78 (pin 11 inverted), control 4.
        steps = [
            (["get"], "data=255 status=120 control=4\n"),
            (["get", "2", "9", "10", "11", "12", "13", "15", "1", "14", "16", "17"], "1 1 1 1 1 1 1 1 1 1 1\n"),
            (["set", "0x0F"], trace(15)),
            (["get", "data"], "15\n"),
            (["get", "data", "2", "5", "6", "9", "status"], "15 1 1 0 0 120\n"),
            (["set", "9=1", "2=0"], trace(142)),
            # Pins 1, 14 and 17 are inverted in the control register, pin 16 is not.
            (["set", "1=0", "14=0", "17=0", "16=0"], trace(11, 890)),
            (["get", "control", "1", "14", "16", "17"], "11 0 0 0 0\n"),
            (["set", "16=1", "2=1"], trace(143) + trace(15, 890)),
            (["pulse", "0", "2ms"], trace(0) + trace(143)),
            (["pulse", "0x10", "2000us"], trace(16) + trace(143)),
            (["pulse", "1", "0.002s"], trace(1) + trace(143)),
            (["set", "255"], trace(255)),
            # The simulated port's status lines are driven with set; pin 11 is inverted.
            (["set", "10=0", "11=0"], trace(184, 889)),
            (["get", "status", "10", "11"], "184 0 0\n"),
            (["get"], "data=255 status=184 control=15\n"),
            (["list"], f"simulated 888 0x378 {self.runtime}/lptctl/simulated-port\n"),
        ]
        for arguments, stdout in steps:
            with self.subTest(" ".join(arguments)):
                self.assertEqual(self.lptctl("--simulate", *arguments), (0, stdout, ""))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.runtime, "lptctl", "simulated-port")).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.runtime, "lptctl")).st_mode), 0o700)

    def test_the_command_line_refused(self):
        # (arguments, what the one line on stderr says); each ends with status 2 and writes nothing.
        m = Message
        not_a_value = "'{1}' is not a value: a value is 0 to 255, decimal or hexadecimal with 0x"
        not_a_duration = "{1} '{2}' is not a duration (such as 500us, 5ms or 1.5s)"
        cases = [
            ([], m("a command is missing: set, get, pulse, watch or list")),
            (["frob"], m("unknown command '{1}'", "frob")),
            (["set"], m("set needs a value, or pins and their levels (PIN=LEVEL)")),
            (["set", "256"], m(not_a_value, "256")),
            (["set", "0x"], m(not_a_value, "0x")),
            (["set", "-1"], m(not_a_value, "-1")),
            (["set", "1", "2"], m("too many arguments")),
            (["set", "2=2"], m("'{1}' is not PIN=LEVEL: a level is 0 or 1", "2=2")),
            (["set", "18=1"], m("pin {1} is a ground pin: the signal pins are 1 to 17", "18")),
            (["set", "26=1"], m("'{1}' is not a pin: the connector's signal pins are 1 to 17", "26")),
            (["set", "3=1", "3=0"], m("pin {1} is given twice", "3")),
            (["get", "lines"], m("'{1}' is neither data, status, control nor a pin 1 to 17", "lines")),
            (["get", "18"], m("'{1}' is neither data, status, control nor a pin 1 to 17", "18")),
            (["pulse", "1"], m("pulse needs a value and a duration")),
            (["pulse", "1", "5"], m(not_a_duration, "pulse", "5")),
            (["pulse", "1", "0ms"], m("{1} needs a duration longer than 0", "pulse")),
            (["pulse", "1", "25h"], m(not_a_duration, "pulse", "25h")),
            (["pulse", "1", "1.ms"], m(not_a_duration, "pulse", "1.ms")),
            (["pulse", "1", "86401s"], m("{1} {2} is out of range: a duration is at most a day (86400s)", "pulse",
                                         "86401s")),
            (["pulse", "1", "86400000001us"], m("{1} {2} is out of range: a duration is at most a day (86400s)",
                                                "pulse", "86400000001us")),
            (["pulse", "1", "99999999999999999999s"], m(not_a_duration, "pulse", "99999999999999999999s")),
            (["watch", "2"], m("pin {1} cannot be watched: watch takes the status pins 10, 11, 12, 13 and 15", "2")),
            (["watch", "--count", "0"], m("--count '{1}' is not a number of changes (1 or more)", "0")),
            (["watch", "--interval"], m("{1} needs a value", "--interval")),
            (["watch", "--interval", "0"], m("{1} needs a duration longer than 0", "--interval")),
            (["watch", "--every", "1s"], m("unknown argument '{1}'", "--every")),
            (["list", "all"], m("too many arguments")),
            (["--wait", "soon", "get"], m(not_a_duration, "--wait", "soon")),
            (["--wait"], m("{1} needs a value", "--wait")),
        ]
        for language_name, language in LANGUAGES.items():
            check_available(self, language)
            for arguments, problem in cases:
                with self.subTest(" ".join(arguments), language=language_name):
                    line = said(["lptctl: ", Message("{1} (try --help)", problem), "\n"], language, CATALOGUES)
                    self.assertEqual(self.lptctl("--simulate", *arguments, language=language), (2, "", line))
        # Outside the simulated port a status pin is an input.
        self.assertEqual(self.lptctl("set", "10=0"), (2, "", "lptctl: pin 10 is a status line, an input: set takes the "
                                                           "data pins 2 to 9 and the control pins 1, 14, 16 and 17 "
                                                           "(try --help)\n"))
        self.assertEqual(self.lptctl("--port", "0x278", "--simulate", "get")[0], 2)

    def test_help_and_version(self):
        usage = "Usage: lptctl [--port ADDRESS|DEVICE | --simulate] [--wait DURATION] COMMAND\n"
        for language_name, language in LANGUAGES.items():
            with self.subTest(language=language_name):
                status, stdout, stderr = self.lptctl("--help", language=language)
                self.assertEqual((status, stderr), (0, ""))
                self.assertTrue(stdout.startswith(said(Message(usage), language, CATALOGUES)), stdout)
                for word in ("set", "get", "pulse", "watch", "list", "--port", "--simulate", "--wait", "--version"):
                    self.assertIn(word, stdout)
                self.assertLessEqual(max(len(line) for line in stdout.splitlines()), 80, stdout)
        status, stdout, _ = self.lptctl("--version")
        self.assertEqual(status, 0)
        self.assertRegex(stdout, r"^lptctl \d+\.\d+\.\d+\n$")

    def watch(self, *arguments):
        return subprocess.Popen([LPTCTL, "--simulate", "watch", *arguments], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def read_line(self, process):
        line = process.stdout.readline()
        if not line:
            self.fail("watch ended early: " + process.stderr.read())
        return line

    def test_watch_sees_the_status_lines_driven(self):
        self.lptctl("--simulate", "set", "12=0")
        watcher = self.watch("--count", "3")
        self.addCleanup(watcher.kill)
        self.assertEqual(self.read_line(watcher), "10=1 11=1 12=0 13=1 15=1\n")
        self.lptctl("--simulate", "set", "10=0")
        self.lptctl("--simulate", "set", "11=0", "15=0")
        # A data write is no status change.
        self.lptctl("--simulate", "set", "0")
        stdout, stderr = watcher.communicate(timeout=TIMEOUT)
        self.assertEqual((watcher.returncode, stderr), (0, ""))
        lines = stdout.splitlines()
        self.assertEqual([line.split(" ")[1] for line in lines], ["10=0", "11=0", "15=0"])
        seconds = [float(line.split(" ")[0]) for line in lines]
        self.assertEqual(seconds, sorted(seconds))
        self.assertEqual(lines[1].split(" ")[0], lines[2].split(" ")[0], "one change of two pins: one time")
        for line in lines:
            self.assertRegex(line, r"^\d+\.\d{6} \d+=[01]$")

    def test_watch_ends_with_status_0_on_a_signal_or_its_timeout(self):
        for name, signal_number in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT)):
            with self.subTest(name):
                watcher = self.watch("13", "--interval", "2ms")
                self.addCleanup(watcher.kill)
                self.assertEqual(self.read_line(watcher), "13=1\n")
                # Each change seen before the next is made (two within one poll would be none), and
                # both printed before the signal: nothing is lost.
                seen = []
                for level in ("0", "1"):
                    self.lptctl("--simulate", "set", f"13={level}")
                    seen.append(self.read_line(watcher).split(" ")[1])
                watcher.send_signal(signal_number)
                stdout, stderr = watcher.communicate(timeout=TIMEOUT)
                self.assertEqual((watcher.returncode, stdout, stderr), (0, "", ""))
                self.assertEqual(seen, ["13=0\n", "13=1\n"])
        start = time.monotonic()
        self.assertEqual(self.lptctl("--simulate", "watch", "10", "--timeout", "200ms"), (0, "10=1\n", ""))
        self.assertGreaterEqual(time.monotonic() - start, 0.2)

    def test_a_pulse_cut_short_by_a_signal_still_writes_the_byte_back(self):
        self.assertEqual(self.lptctl("--simulate", "set", "0x55")[0], 0)
        for name, signal_number in (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT)):
            with self.subTest(name):
                start = time.monotonic()
                pulse = subprocess.Popen([LPTCTL, "--simulate", "pulse", "0xFF", "60s"], env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True)
                self.addCleanup(pulse.kill)
                self.assertEqual(pulse.stdout.readline(), trace(255))
                pulse.send_signal(signal_number)
                stdout, stderr = pulse.communicate(timeout=TIMEOUT)
                self.assertEqual((pulse.returncode, stdout, stderr), (-signal_number, trace(0x55), ""))
                self.assertLess(time.monotonic() - start, 30)
                self.assertEqual(self.lptctl("--simulate", "get", "data"), (0, "85\n", ""))

    def test_the_simulated_ports_file_is_kept_safe(self):
        folder = os.path.join(self.runtime, "lptctl")
        file = os.path.join(folder, "simulated-port")
        refused = [
            ("a planted link", lambda: (os.mkdir(folder, 0o700), os.symlink("/etc/passwd", file)),
             "lptctl: The simulated port cannot open " + file + ": Too many levels of symbolic links."),
            ("a folder others may enter", lambda: os.mkdir(folder, 0o755),
             "lptctl: The simulated port refuses its folder " + folder + ": "),
            ("a folder that is a link", lambda: os.symlink(tempfile.mkdtemp(dir=self.runtime), folder),
             "lptctl: The simulated port refuses its folder " + folder + ": "),
            ("a file others may read", lambda: (os.mkdir(folder, 0o700), open(file, "w").close(), os.chmod(file, 0o644)),
             "lptctl: The simulated port refuses " + file + ": "),
            ("a damaged file", lambda: (os.mkdir(folder, 0o700), write_private(file, "data=300\n")),
             "lptctl: The simulated port's file " + file + " is damaged: "),
        ]
        for name, plant, line in refused:
            with self.subTest(name):
                subprocess.run(["rm", "-rf", folder], check=True)
                for entry in os.listdir(self.runtime):
                    subprocess.run(["rm", "-rf", os.path.join(self.runtime, entry)], check=True)
                plant()
                status, stdout, stderr = self.lptctl("--simulate", "set", "1")
                self.assertEqual((status, stdout), (1, ""), stderr)
                self.assertTrue(stderr.startswith(line), stderr)
        with open("/etc/passwd") as passwd:
            self.assertNotIn("data=", passwd.read())

    def test_without_a_runtime_folder_the_temporary_folder(self):
        env = {name: value for name, value in self.env.items() if name != "XDG_RUNTIME_DIR"}
        self.assertEqual(self.lptctl("--simulate", "set", "7", env=env), (0, trace(7), ""))
        self.assertEqual(self.lptctl("--simulate", "get", "data", env=env), (0, "7\n", ""))
        folder = os.path.join(env["TMPDIR"], f"lptctl-{os.getuid()}")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertTrue(os.path.exists(os.path.join(folder, "simulated-port")))

    def test_output_that_does_not_arrive_is_status_1(self):
        with open("/dev/full", "w") as full:
            result = subprocess.run([LPTCTL, "--simulate", "get"], env=self.env, stdout=full, stderr=subprocess.PIPE,
                                    text=True, timeout=TIMEOUT)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "lptctl: cannot write to standard output: No space left on device\n")


class Encodings(unittest.TestCase):
    """lptctl's standard error by its exact bytes: one character set per line, the locale's (its
    own words and the C library's alike), and values from outside (the command line, the
    environment) shown with control characters and bytes that are not UTF-8 as \\xNN."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.runtime = os.path.join(folder.name, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, TMPDIR=folder.name, LANGUAGE="")

    def stderr(self, arguments, locale, stdout=subprocess.DEVNULL, **env):
        """(status, the bytes on standard error) of lptctl --simulate arguments in locale."""
        result = subprocess.run([os.fsencode(LPTCTL), b"--simulate", *[os.fsencode(a) for a in arguments]],
                                env=dict(self.env, LC_ALL=locale, **env), stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=TIMEOUT)
        return result.returncode, result.stderr

    def test_one_character_set_per_line(self):
        for language in [GERMAN, LATIN_1]:
            check_available(self, language)
        with open("/dev/full", "w") as full:
            # The program's words and strerror's (ENOSPC) in one line.
            german_full = self.stderr(["get"], GERMAN, stdout=full)[1]
            self.assertIn("Gerät".encode(), german_full)
            cases = [
                ("German, Latin-1, the C library's text in it", ["get"], LATIN_1, full,
                 (1, german_full.decode().encode("latin-1"))),
                ("C: the C library's text", ["get"], "C", full,
                 (1, b"lptctl: cannot write to standard output: " + os.strerror(28).encode() + b"\n")),
                ("German, Latin-1: quotes it lacks replaced", ["set", "256"], LATIN_1, subprocess.DEVNULL,
                 (2, transliterated(self.stderr(["set", "256"], GERMAN)[1], LATIN_1))),
                ("C: a letter it lacks replaced", ["set", "2=\u00e4"], "C", subprocess.DEVNULL,
                 (2, b"lptctl: '2=?' is not PIN=LEVEL: a level is 0 or 1 (try --help)\n")),
            ]
            for name, arguments, locale_name, stdout, expected in cases:
                with self.subTest(name):
                    self.assertEqual(self.stderr(arguments, locale_name, stdout=stdout), expected)

    def test_values_from_outside_are_escaped(self):
        not_a_value = b"is not a value: a value is 0 to 255, decimal or hexadecimal with 0x (try --help)\n"
        cases = [
            ("a newline in a value", ["set", b"1\n"], b"lptctl: '1\\x0A' " + not_a_value),
            ("a terminal's escape and a byte that is not UTF-8", [b"frob\x1b[31m\xff"],
             b"lptctl: unknown command 'frob\\x1B[31m\\xFF' (try --help)\n"),
            ("a C1 control in an item", ["get", b"data\xc2\x9b"],
             b"lptctl: 'data\\xC2\\x9B' is neither data, status, control nor a pin 1 to 17 (try --help)\n"),
            ("a carriage return in a duration", ["--wait", b"1\rs", "get"],
             b"lptctl: --wait '1\\x0Ds' is not a duration (such as 500us, 5ms or 1.5s) (try --help)\n"),
            ("watch's argument", ["watch", b"--\x07"], b"lptctl: unknown argument '--\\x07' (try --help)\n"),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.stderr(arguments, "C.UTF-8"), (2, expected))
        # A folder from the environment, beside the C library's text.
        runtime = os.fsencode(self.runtime) + b"/gone\x1b[31m"
        self.assertEqual(self.stderr(["get"], "C.UTF-8", XDG_RUNTIME_DIR=runtime),
                         (1, b"lptctl: The simulated port cannot make its folder " + os.fsencode(self.runtime) +
                          b"/gone\\x1B[31m/lptctl: " + os.strerror(2).encode() + b".\n"))


def decimal_point(language):
    """The language's decimal sign, as the C library prints a number there."""
    previous = locale.setlocale(locale.LC_NUMERIC)
    try:
        locale.setlocale(locale.LC_NUMERIC, language)
        return locale.localeconv()["decimal_point"]
    finally:
        locale.setlocale(locale.LC_NUMERIC, previous)


def write_private(path, text):
    with open(os.open(path, os.O_CREAT | os.O_WRONLY, 0o600), "w") as file:
        file.write(text)


def report(stderr):
    lines = [line for line in stderr.splitlines() if line.startswith("lptctl: ")]
    return lines[0] if len(lines) == 1 else stderr


class WhatTheStartLoads(unittest.TestCase):
    """What lptctl's start rests on (bench/README.md): the C library the one shared library it
    loads, the C++ runtime linked in, and no C++ streams in it (std::filesystem or a stream brings
    them, with the locales' set-up: about a quarter of a start). A sanitizer's build keeps the
    shared C++ runtime, which its runtime needs."""

    def test_libc_alone_and_no_streams(self):
        dynamic = subprocess.run(["readelf", "-d", LPTCTL], capture_output=True, text=True, check=True).stdout
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic))
        sanitizers = {name for name in needed if re.match(r"lib(asan|ubsan)\.so", name)}
        allowed = {"libc.so.6"}
        if sanitizers:
            allowed |= sanitizers | {"libstdc++.so.6", "libgcc_s.so.1", "libm.so.6"}
        # The dynamic loader is there in every process (the unwinder of the linked-in runtime asks it).
        self.assertLessEqual({name for name in needed if not name.startswith("ld-linux")}, allowed)
        self.assertIn("libc.so.6", needed)
        defined = subprocess.run(["nm", "--defined-only", "--demangle", LPTCTL], capture_output=True, text=True,
                                 check=True).stdout
        streams = [line for line in defined.splitlines()
                   if re.search(r"std::(locale|basic_[io]?fstream|ios_base)\b", line)]
        self.assertEqual(streams[:5], [])


@unittest.skipUnless(namespaces_work(), "needs root and mount namespaces")
class MadeUpMachines(unittest.TestCase):
    """The ppdev path in a private mount namespace with a made-up /proc/sys/dev/parport and /dev."""

    node = "mknod -m 666 /dev/parport0 c 1 3"  # opens as a character device; no ppdev behind it

    def run_on(self, root, arguments, ports, language=ENGLISH, holder=None, release_after=None, **options):
        command = made_up_machine.command(root, [LPTCTL, *arguments], ports, readable=[CATALOGUES], **options)
        if holder:
            active = os.path.join(root, "parport", "parport0", "devices")
            os.makedirs(active)
            with open(os.path.join(active, "active"), "w") as file:
                file.write(holder + "\n")
        env = in_language(dict(os.environ), language)
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        if release_after is not None:
            time.sleep(release_after)
            with open(os.path.join(root, "parport", "parport0", "devices", "active"), "w") as file:
                file.write("none\n")
        stdout, stderr = process.communicate(timeout=TIMEOUT)
        return process.returncode, stdout, stderr, time.monotonic() - start

    def test_a_port_another_program_holds(self):
        ports = {"parport0": "888\t1912\n"}
        busy = ["lptctl: ", Message("{1} is busy", "/dev/parport0"), ": ",
                Message("It is the parallel port at {1}.", "888 (0x378)"), " "]
        held = ("It has been held by another program (lptpanel, another lptctl, or a print job) for {1} s. Close "
                "that program and run lptctl again, or let it wait longer with --wait.")
        # With no wait asked for, no time is named.
        held_now = ("It is held by another program (lptpanel, another lptctl, or a print job). Close that program "
                    "and run lptctl again, or let it wait for the port with --wait.")
        # (name, --wait, the seconds the message names, least time waited)
        cases = [("the default wait", [], "3", 3.0), ("--wait 0.5s", ["--wait", "0.5s"], "0.5", 0.5),
                 ("--wait=0", ["--wait=0"], None, 0.0)]
        for language_name, language in LANGUAGES.items():
            for name, wait, seconds, least in cases:
                with self.subTest(name, language=language_name), tempfile.TemporaryDirectory() as root:
                    status, stdout, stderr, took = self.run_on(root, [*wait, "set", "1"], ports, language,
                                                               holder="lptpanel", dev=self.node)
                    self.assertEqual((status, stdout), (1, ""), stderr)
                    detail = (Message(held_now) if seconds is None
                              else Message(held, seconds.replace(".", decimal_point(language))))
                    self.assertEqual(report(stderr), said(busy + [detail], language, CATALOGUES))
                    self.assertGreaterEqual(took, least)
        # The holder lets go during the wait: lptctl claims at once (here a node that is no ppdev).
        with tempfile.TemporaryDirectory() as root:
            status, _, stderr, took = self.run_on(root, ["--wait", "20s", "get"], ports, holder="lptpanel",
                                                  release_after=0.5, dev=self.node)
            self.assertEqual(status, 1)
            self.assertIn("lptctl: /dev/parport0 is not a ppdev device: ", report(stderr))
            self.assertLess(took, 15)

    def test_the_port_refused(self):
        lp_node = "mknod -m 660 /dev/parport0 c 99 0 && chgrp lp /dev/parport0"
        nobody = "--reuid 65534 --regid 65534 --clear-groups"
        m = Message
        # (name, arguments, ports, /dev, user, status, how the line on stderr begins)
        cases = [
            ("a user not in lp", ["get"], {"parport0": "888\t1912\n"}, lp_node, nobody, 1,
             ["lptctl: ", m("No permission to use {1}", "/dev/parport0"), ": ",
              m("It is the parallel port at {1}.", "888 (0x378)"), " ",
              m("Members of the group {1} may use it (permission denied for this user). Add yourself to the group: "
                "sudo usermod -aG {1} $USER, then log in again.", "lp")]),
            ("no port at 888", ["set", "0"], {"parport0": "632\t1656\n"}, "", None, 1,
             ["lptctl: ", m("No parallel port at {1}", "888 (0x378)"), ": "]),
            ("--port by address, ppdev not loaded", ["--port", "0x278", "get", "data"], {"parport0": "632\t1656\n"},
             "", None, 1,
             ["lptctl: ", m("The ppdev driver is not loaded"), ": ",
              m("{1}, the parallel port at {2}, does not exist: it is made by the ppdev driver. Load the driver: sudo "
                "modprobe ppdev", "/dev/parport0", "632 (0x278)")]),
            ("a bad --port", ["--port", "lpt1", "get"], {}, "", None, 2,
             ["lptctl: ", m("{1} (try --help)", m("{1} '{2}' is neither an I/O address (decimal, or hexadecimal with "
                                                  "0x) nor a device (a path beginning with /)", "--port", "lpt1"))]),
        ]
        for language_name, language in LANGUAGES.items():
            for name, arguments, ports, dev, user, status, line in cases:
                with self.subTest(name, language=language_name), tempfile.TemporaryDirectory() as root:
                    got, stdout, stderr, _ = self.run_on(root, arguments, ports, language, dev=dev, user=user)
                    self.assertEqual((got, stdout), (status, ""), stderr)
                    self.assertTrue(report(stderr).startswith(said(line, language, CATALOGUES)), stderr)

    def test_the_port_from_the_settings_files(self):
        ports = {"parport0": "632\t1656\n", "parport1": "956\t1980\n", "parport2": "888\t1912\n"}
        at = lambda address: f"[lptpanel]\nport={address}\n"  # noqa: E731
        # (name, arguments, the user's file, the machine's file, status, the line's start)
        went_for = "lptctl: The ppdev driver is not loaded: /dev/{}, the parallel port at "
        cases = [
            ("no file", [], None, None, 1, went_for.format("parport2")),
            ("the machine's file", [], None, at("0x278"), 1, went_for.format("parport0")),
            ("the user's beats the machine's", [], at("0x3bc"), at("0x278"), 1, went_for.format("parport1")),
            ("--port beats both", ["--port", "888"], at("0x3bc"), at("0x278"), 1, went_for.format("parport2")),
            ("a bad file", [], at("lpt1"), None, 2, "lptctl: {root}/config/lptpanel/lptpanel.conf: port 'lpt1' is "
                                                    "neither an I/O address"),
        ]
        for name, arguments, user_file, machine_file, status, line in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                got, stdout, stderr, _ = self.run_on(root, [*arguments, "get"], ports, user_file=user_file,
                                                     machine_file=machine_file)
                self.assertEqual((got, stdout), (status, ""), stderr)
                self.assertTrue(report(stderr).startswith(line.format(root=root)), stderr)

    def test_the_advice_names_lptctl(self):
        # The port layer's advice, shared with the panel, gives lptctl's own commands here.
        m = Message
        simulate = "To try lptctl without a port: lptctl --simulate get"
        cases = [
            ("a port elsewhere", ["get"], {"parport0": "632\t1656\n"},
             [m("No parallel port at {1}", "888 (0x378)"), ": ",
              m("This machine has parallel ports at other addresses:\n{1}\n" + simulate,
                m("- {1} at {2}: lptctl --port {3} get", "parport0", "632 (0x278)", "0x278"))]),
            ("no port listed", ["set", "1"], {},
             [m("No parallel port at {1}", "888 (0x378)"), ": ",
              m("The kernel's parport driver is not loaded ({1} does not exist). If this machine has a parallel "
                "port, load the drivers: sudo modprobe parport_pc ppdev.\n", "/proc/sys/dev/parport"),
              m("A USB-to-parallel adapter is a USB printer (/dev/usb/lp0), with no parport or ppdev device: lptctl "
                "cannot switch its lines.\n"), m(simulate)]),
            ("a device that is missing", ["--port", "/dev/parport7", "get"], {"parport0": "888\t1912\n"},
             [m("{1} does not exist", "/dev/parport7"), ": ",
              m("This machine has these parallel ports. Choose one with --port:\n{1}\n" + simulate,
                m("- {1} at {2}: lptctl --port {3} get", "parport0", "888 (0x378)", "0x378"))]),
        ]
        for language_name, language in LANGUAGES.items():
            for name, arguments, ports, line in cases:
                with self.subTest(name, language=language_name), tempfile.TemporaryDirectory() as root:
                    status, stdout, stderr, _ = self.run_on(root, arguments, ports, language)
                    self.assertEqual((status, stdout), (1, ""), stderr)
                    expected = said(["lptctl: "] + line, language, CATALOGUES).replace("\n", " ")
                    self.assertEqual(stderr, expected + "\n")

    def test_list(self):
        ports = {"parport0": "888\t1912\n", "parport1": "57360\t57364\n", "parport2": "junk\n"}
        with tempfile.TemporaryDirectory() as root:
            status, stdout, stderr, _ = self.run_on(root, ["list"], ports, dev="mknod -m 660 /dev/parport0 c 99 0")
        self.assertEqual((status, stdout, stderr),
                         (0, "parport0 888 0x378 /dev/parport0\nparport1 57360 0xE010\nparport2 - -\n", ""))
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(self.run_on(root, ["list"], {})[:3], (0, "", ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
