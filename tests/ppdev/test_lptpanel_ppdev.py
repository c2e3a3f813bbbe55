"""The real lptpanel binary, without --simulate, on machines whose parallel port can't be used:
it must end with status 1 before showing its window and say on stderr what is wrong and how
to fix it. Beyond this machine's own state, root runs it in a private mount namespace with a
made-up /proc/sys/dev/parport and /dev."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import made_up_machine  # noqa: E402
from language import ENGLISH, GERMAN, LANGUAGES, Message, check_available, in_language, said  # noqa: E402
from machine import has_parallel_port_at  # noqa: E402
from made_up_machine import namespaces_work  # noqa: E402
from own_settings import use_own_settings_folder  # noqa: E402

use_own_settings_folder()

LPTPANEL = os.environ["LPTPANEL"]
# The catalogues: a user the program runs as gets a readable copy (see made_up_machine).
CATALOGUES = os.path.join(os.path.dirname(LPTPANEL), "locale")
RUN_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "run")
ENV = in_language(dict(os.environ, QT_QPA_PLATFORM="offscreen"), ENGLISH)
# Long enough for a slow sanitizer start; a shown window would run its event loop past it.
TIMEOUT = 60


def report(stderr):
    """The program's own report as its one stderr line, "lptpanel: headline: detail"; Qt may warn
    first (about XDG_RUNTIME_DIR, say), and a "headline\n\ndetail" message is folded as that line has it."""
    lines = stderr.splitlines()
    first = next((i for i, line in enumerate(lines) if line.startswith("lptpanel: ")), None)
    if first is None:
        return ""
    return "\n".join(lines[first:]).replace("\n\n", ": ").replace("\n", " ")


def run(command, language=ENGLISH):
    result = subprocess.run(command, env=in_language(ENV, language), stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=TIMEOUT)
    return result.returncode, result.stdout, result.stderr


class NoUsablePort(unittest.TestCase):
    def assert_refused(self, status, stdout, stderr, words, absent=(), language=ENGLISH):
        """words and absent: texts the same in every language, Messages of the catalogue, or lists of both."""
        self.assertEqual(status, 1, stderr)
        self.assertEqual(stdout, "")
        self.assertEqual(len([line for line in stderr.splitlines() if line.startswith("lptpanel: ")]), 1, stderr)
        message = report(stderr)
        pick = lambda word: said(word, language, CATALOGUES)  # noqa: E731
        for word in words:
            self.assertIn(pick(word), message)
        for word in absent:
            self.assertNotIn(pick(word), message)

    def test_this_machine(self):
        if has_parallel_port_at(888):
            self.skipTest("this machine has a parallel port at 888")
        self.assert_refused(*run([LPTPANEL]), ["lptpanel: No parallel port at 888 (0x378): ",
                                               "lptpanel --simulate"])

    @unittest.skipUnless(namespaces_work(), "needs root and mount namespaces")
    def test_made_up_machines(self):
        # (name, arguments, ports in /proc as name: base-addr, shell lines that fill the new /dev, the
        #  user as setpriv's options, words, words that must not be there)
        node_at_632 = "mknod -m 666 /dev/parport0 c 99 0"
        lp_node = "mknod -m 660 /dev/parport0 c 99 0 && chgrp lp /dev/parport0"
        # nobody added to lp in the group database (a private copy), after "this session" began
        nobody_joins_lp = (r"sed -E 's/^(lp:[^:]*:[^:]*:)(.+)$/\1\2,nobody/; s/^(lp:[^:]*:[^:]*:)$/\1nobody/'"
                           " /etc/group >/dev/group.test && mount --bind /dev/group.test /etc/group")
        nobody = "--reuid 65534 --regid 65534 --clear-groups"
        nobody_in_lp = "--reuid 65534 --regid 65534 --groups lp"
        def headline(msgid, *fields):
            return ["lptpanel: ", Message(msgid, *fields), ": "]

        no_permission = "No permission to use {1}"
        it_is = "It is the parallel port at {1}."
        does_not_exist = ("{1}, the parallel port at {2}, does not exist: it is made by the ppdev driver. Load the "
                          "driver: sudo modprobe ppdev")
        neither_owner_nor_group = ("It belongs to {1}:{2} (mode {3}), and the user {4} is neither its owner nor in its "
                                   "group.")
        usermod_advice = Message("Members of the group {1} may use it (permission denied for this user). Add yourself "
                                 "to the group: sudo usermod -aG {1} $USER, then log in again.", "lp")
        remove_advice = Message("The port's node must be the ppdev device (a character device of major 99): remove "
                                "what is there and load the driver: sudo modprobe ppdev")
        cases = [
            ("port at another address", [], {"parport0": "632\t1656\n", "parport1": "57360\t57364\n"}, "", None,
             [headline("No parallel port at {1}", "888 (0x378)"),
              Message("- {1} at {2}: lptpanel --port {3}", "parport0", "632 (0x278)", "0x278"),
              Message("- {1} at {2}: lptpanel --port {3}", "parport1", "57360 (0xE010)", "0xE010"),
              "lptpanel --simulate"], ["modprobe"]),
            ("--port at an address without a port", ["--port", "0x3bc"], {"parport0": "632\t1656\n"}, "", None,
             [headline("No parallel port at {1}", "956 (0x3BC)"), "lptpanel --port 0x278"], ["modprobe", "888"]),
            ("--port by address, ppdev not loaded", ["--port", "632"], {"parport0": "632\t1656\n"}, "", None,
             [headline("The ppdev driver is not loaded"), Message(does_not_exist, "/dev/parport0", "632 (0x278)")],
             ["888"]),
            ("--port by device, missing", ["--port", "/dev/parport1"], {"parport0": "632\t1656\n"}, node_at_632, None,
             [headline("{1} does not exist", "/dev/parport1"), "lptpanel --port 0x278"], ["888"]),
            ("--port by device, not ppdev", ["--port=/dev/zero"], {"parport0": "632\t1656\n"}, "", None,
             [headline("{1} is not a ppdev device", "/dev/zero"), "lptpanel --port 0x278"], [remove_advice, "888"]),
            # A terminal's node where there is none: not the parallel port's drivers.
            ("--port by device, a terminal without one", ["--port", "/dev/tty"], {"parport0": "632\t1656\n"},
             "mknod -m 666 /dev/tty c 5 0", None,
             [headline("{1} is not a ppdev device", "/dev/tty"), "lptpanel --port 0x278"], ["modprobe", "parport_pc"]),
            ("--port by device, not in group lp", ["--port", "/dev/parport0"], {"parport0": "632\t1656\n"},
             lp_node, nobody,
             [headline(no_permission, "/dev/parport0") + [Message(it_is, "632 (0x278)")], usermod_advice], ["888"]),
            ("ppdev not loaded", [], {"parport0": "888\t1912\n"}, "", None,
             [headline("The ppdev driver is not loaded"), Message(does_not_exist, "/dev/parport0", "888 (0x378)")]),
            # ppdev's own node, named by a member of lp, with no driver behind it and no port
            # listed: the drivers are what is missing, not the right node.
            ("--port by device, ppdev's node without its driver", ["--port", "/dev/parport0"], {}, lp_node,
             nobody_in_lp, [headline("No driver behind {1}", "/dev/parport0"), "sudo modprobe parport_pc ppdev"],
             [Message("{1} is not a ppdev device", "/dev/parport0"), "major 99"]),
            ("stale node without its driver", [], {"parport0": "888\t1912\n"}, "mknod -m 666 /dev/parport0 c 99 0",
             None, [headline("No driver behind {1}", "/dev/parport0"), "sudo modprobe parport_pc ppdev"]),
            ("node of another driver", [], {"parport0": "888\t1912\n"}, "mknod -m 666 /dev/parport0 c 1 3", None,
             [headline("{1} is not a ppdev device", "/dev/parport0"), remove_advice]),
            ("user not in group lp", [], {"parport0": "888\t1912\n"},
             lp_node, nobody,
             [headline(no_permission, "/dev/parport0") + [Message(it_is, "888 (0x378)")], usermod_advice]),
            # Where joining lp cannot help, the node's owner, group and mode say what would.
            ("--port by device, a serial port's node", ["--port", "/dev/ttyS0"], {"parport0": "888\t1912\n"},
             "mknod -m 660 /dev/ttyS0 c 4 64 && chgrp dialout /dev/ttyS0", nobody,
             [headline(no_permission, "/dev/ttyS0") +
              [Message(neither_owner_nor_group, "root", "dialout", "0660, crw-rw----", "nobody")]],
             ["usermod", usermod_advice]),
            ("member of lp, node root's alone", [], {"parport0": "888\t1912\n"}, "mknod -m 600 /dev/parport0 c 99 0",
             nobody_in_lp,
             [headline(no_permission, "/dev/parport0") +
              [Message(it_is, "888 (0x378)"), " ",
               Message(neither_owner_nor_group, "root", "root", "0600, crw-------", "nobody")]],
             ["usermod", usermod_advice]),
            ("--port by device, on a file system mounted nodev", ["--port", "/dev/nodev/parport0"],
             {"parport0": "888\t1912\n"},
             "mkdir /dev/nodev && mount -t tmpfs -o nodev nodev /dev/nodev && mknod -m 666 /dev/nodev/parport0 c 99 0",
             None,
             [headline(no_permission, "/dev/nodev/parport0") +
              [Message("It belongs to {1}:{2} (mode {3}), and its mode lets this user read and write it, but the "
                       "system refused all the same (an access control list, a security module, or a file system "
                       "mounted nodev).", "root", "root", "0666, crw-rw-rw-")]], ["usermod"]),
            ("joined lp, not logged in again", [], {"parport0": "888\t1912\n"}, f"{lp_node} && {nobody_joins_lp}",
             nobody,
             [headline(no_permission, "/dev/parport0") +
              [Message(it_is, "888 (0x378)"), " ",
               Message("Members of the group {1} may use it. The user {2} has joined it since this session began, "
                       "and a session gets its groups at login: log in again.", "lp", "nobody")]], ["usermod"]),
        ]
        for language_name, language in LANGUAGES.items():
            check_available(self, language)
            for name, arguments, ports, dev, user, words, *absent in cases:
                with self.subTest(name, language=language_name), tempfile.TemporaryDirectory() as root:
                    self.assert_refused(*run_on_made_up_machine(root, arguments, ports, language, dev=dev, user=user),
                                        words, *(absent or [()]), language=language)


def run_on_made_up_machine(root, arguments, ports, language=ENGLISH, **options):
    """lptpanel with arguments on a made-up machine (made_up_machine.command), speaking language.
    Returns (status, stdout, stderr)."""
    return run(made_up_machine.command(root, [LPTPANEL, *arguments], ports, readable=[CATALOGUES], **options), language)


class PortSettings(unittest.TestCase):
    """The settings files where the table of port choices (tests/app/test_settings_binary.py)
    does not go: the user's file under HOME, and a bad file's message as another user. The
    made-up machine has ports at 632, 956 and 888 but no ppdev, so the message names the port
    it went for and nothing is written."""

    PORTS = {"parport0": "632\t1656\n", "parport1": "956\t1980\n", "parport2": "888\t1912\n"}

    @staticmethod
    def went_for(port):
        return f"lptpanel: The ppdev driver is not loaded: /dev/{port}, the parallel port at "

    @unittest.skipUnless(namespaces_work(), "needs root and mount namespaces")
    def test_the_user_file_under_home_without_xdg_config_home(self):
        with tempfile.TemporaryDirectory() as root:
            status, _, stderr = run_on_made_up_machine(root, [], self.PORTS, user_file="[lptpanel]\nport=0x3bc\n",
                                                       machine_file="[lptpanel]\nport=0x278\n", config_home=None)
            self.assertEqual(status, 1, stderr)
            self.assertIn(self.went_for("parport1"), report(stderr))

    @unittest.skipUnless(namespaces_work(), "needs root and mount namespaces")
    def test_a_bad_file_is_status_2_and_names_the_file(self):
        user, machine = "{root}/config/lptpanel/lptpanel.conf", "/etc/xdg/lptpanel/lptpanel.conf"
        neither = "is neither an I/O address (decimal, or hexadecimal with 0x) nor a device (a path beginning with /)"
        out_of_range = "is out of range: an I/O address is 1 to 65535 (0xFFFF)"
        # (name, the user's file, the machine's file, mode of the user's file, the one stderr line)
        cases = [
            ("not an address", "[lptpanel]\nport=lpt1\n", None, None, f"{user}: port 'lpt1' {neither}"),
            ("out of range", None, "[lptpanel]\nport=0x10000\n", None, f"{machine}: port 0x10000 {out_of_range}"),
            ("empty", "[lptpanel]\nport=\n", None, None, f"{user}: port needs an I/O address or a device"),
            ("a list", "[lptpanel]\nport=0x278,0x378\n", None, None, f"{user}: port '0x278,0x378' {neither}"),
            ("the user's bad value beats the machine's good one", "[lptpanel]\nport=0\n",
             "[lptpanel]\nport=0x278\n", None, f"{user}: port 0 {out_of_range}"),
            ("the user's file unreadable", "[lptpanel]\nport=0x278\n", None, 0o000,
             f"Cannot read {user}: Permission denied"),
        ]
        for name, user_file, machine_file, mode, line in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                status, stdout, stderr = run_on_made_up_machine(root, [], self.PORTS, user="--reuid 65534 --regid 65534 --clear-groups", user_file=user_file,
                                                                machine_file=machine_file, user_file_mode=mode)
                self.assertEqual((status, stdout), (2, ""), stderr)
                self.assertEqual(stderr.splitlines()[-1:], ["lptpanel: " + line.format(root=root)], stderr)



SCRIPT_LANGUAGES = {"English": ENGLISH, "German": GERMAN}


class RunScriptPortChoice(unittest.TestCase):
    """scripts/run's last step on made-up machines: the port at 888 when there is one, otherwise
    the simulated port after naming the other ports and the --port for each; it never picks one.
    Its own lines are in the user's language, the installation's and the build's output stays in
    its log unless they fail, and its last line names the port it starts on. The script runs from
    a copy of its folder (with its catalogue) whose installer, cmake and lptpanel are stand-ins."""

    SIMULATED = {ENGLISH: "run: starting lptpanel on the simulated port: each write is printed, no line is switched",
                 GERMAN: "run: starte lptpanel an der simulierten Schnittstelle: jeder Schreibzugriff wird "
                         "ausgegeben, keine Leitung wird geschaltet"}
    # English and German: what the script says is held to its own words here.
    AT_888 = {ENGLISH: "run: starting lptpanel on the parallel port at 888",
              GERMAN: "run: starte lptpanel an der parallelen Schnittstelle an 888"}

    def make_tree(self, root, install="echo 'apt: 1100 lines'", build="echo '[1/59] Building'"):
        tree = os.path.join(root, "tree")
        stubs = {"scripts/install-deps": install, "bin/cmake": build,
                 "build/linux/lptpanel": 'echo "lptpanel${*:+ $*}"'}
        for path, body in stubs.items():
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w") as file:
                file.write(f"#!/usr/bin/env bash\n{body}\n")
            os.chmod(os.path.join(tree, path), 0o755)
        with open(RUN_SCRIPT) as source, open(os.path.join(tree, "scripts", "run"), "w") as copy:
            copy.write(source.read())
        os.chmod(os.path.join(tree, "scripts", "run"), 0o755)
        shutil.copytree(os.path.join(os.path.dirname(RUN_SCRIPT), "..", "po", "run"), os.path.join(tree, "po", "run"))
        return tree

    def run_script(self, tree, language, script=None):
        script = script or f"exec {shlex.quote(tree)}/scripts/run"
        return subprocess.run(["sh", "-c", script], env=in_language(dict(ENV, PATH=f"{tree}/bin:{os.environ['PATH']}"),
                                                                     language),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)

    @unittest.skipUnless(namespaces_work(), "needs root and mount namespaces")
    def test_made_up_machines(self):
        cases = [
            ("port at 888", {"parport0": "632\t1656\n", "parport1": "888\t1912\n"}, "lptpanel", [], self.AT_888),
            ("ports elsewhere", {"parport0": "632\t1656\n", "parport1": "57360\t57364\n", "parport2": "junk\n"},
             "lptpanel --simulate",
             [{ENGLISH: "- parport0 at 632 (0x278): build/linux/lptpanel --port 0x278",
               GERMAN: "- parport0 an 632 (0x278): build/linux/lptpanel --port 0x278"},
              {ENGLISH: "- parport1 at 57360 (0xE010): build/linux/lptpanel --port 0xE010",
               GERMAN: "- parport1 an 57360 (0xE010): build/linux/lptpanel --port 0xE010"},
              "- parport2: build/linux/lptpanel --port /dev/parport2",
              {ENGLISH: "but these; to drive one, start lptpanel with its --port:",
               GERMAN: "aber diese; um eine davon anzusteuern, starten Sie lptpanel mit ihrem --port:"}], self.SIMULATED),
            ("no ports", {}, "lptpanel --simulate",
             [{ENGLISH: "run: no parallel port at 888 here", GERMAN: "run: hier ist keine parallele Schnittstelle an 888"}],
             self.SIMULATED),
        ]
        for language_name, language in SCRIPT_LANGUAGES.items():
            check_available(self, language)
            for name, ports, started, words, last in cases:
                with self.subTest(name, language=language_name), tempfile.TemporaryDirectory() as root:
                    proc = os.path.join(root, "proc")
                    os.makedirs(os.path.join(proc, "parport"))
                    for port, base_addr in ports.items():
                        os.makedirs(os.path.join(proc, "parport", port))
                        with open(os.path.join(proc, "parport", port, "base-addr"), "w") as file:
                            file.write(base_addr)
                    tree = self.make_tree(root)
                    script = f"set -e; mount --bind {shlex.quote(proc)} /proc/sys/dev; exec {shlex.quote(tree)}/scripts/run"
                    result = subprocess.run(
                        ["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                        env=in_language(dict(ENV, PATH=f"{tree}/bin:{os.environ['PATH']}"), language),
                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
                    self.assertEqual((result.returncode, result.stdout), (0, started + "\n"), result.stderr)
                    for word in words:
                        self.assertIn(word if isinstance(word, str) else word[language], result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(lines[-1], last[language], "the last line names the port")
                    self.assertTrue(all(line.startswith(("run: ", "- ")) for line in lines),
                                    f"only the script's own lines: {lines}")
                    self.assertNotIn("apt:", result.stderr)
                    with open(os.path.join(tree, "build", "run.log")) as log:
                        self.assertIn("apt: 1100 lines", log.read(), "the quiet output kept in the log")

    def test_a_failed_step_shows_its_output(self):
        for language_name, language in SCRIPT_LANGUAGES.items():
            check_available(self, language)
            cases = [("install", {"install": "echo 'E: Unable to locate package cmake'; exit 100"},
                      "E: Unable to locate package cmake",
                      {ENGLISH: "run: installing what building needs failed (above)",
                       GERMAN: "run: die Installation dessen, was das Bauen braucht, ist fehlgeschlagen (oben)"}),
                     ("build", {"build": "echo 'form1.cpp:3: error: expected'; exit 1"}, "form1.cpp:3: error: expected",
                      {ENGLISH: "run: the build failed (above)", GERMAN: "run: das Bauen ist fehlgeschlagen (oben)"})]
            for name, stubs, output, last in cases:
                with self.subTest(name, language=language_name), tempfile.TemporaryDirectory() as root:
                    tree = self.make_tree(root, **stubs)
                    result = self.run_script(tree, language)
                    self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                    self.assertIn(output, result.stderr)
                    self.assertEqual(result.stderr.splitlines()[-1], last[language])


if __name__ == "__main__":
    unittest.main(verbosity=2)
