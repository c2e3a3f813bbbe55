"""lptctl's bash completion: what it offers for a table of command lines (the function run in
bash as bash-completion runs it), and Tab in an interactive bash whose bash-completion loads the
file on demand from a completions folder, as the installed package has it."""
import os
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ["LPTPANEL_SOURCE"]
COMPLETION = os.path.join(SOURCE, "data", "lptctl.bash-completion")
LOADER = "/usr/share/bash-completion/bash_completion"


def offered(line, proc=None):
    """What the completion offers with the cursor at the end of line, sorted."""
    script = ('source "$1"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; read -r -a COMP_WORDS <<<"$COMP_LINE"; '
              'COMP_CWORD=${#COMP_WORDS[@]}; _lptctl lptctl; printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", COMPLETION, line],
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    return sorted(word for word in result.stdout.splitlines() if word)


class Offered(unittest.TestCase):
    def test_table(self):
        pins_set = sorted(["1=", "2=", "3=", "4=", "5=", "6=", "7=", "8=", "9=", "14=", "16=", "17="])
        table = [
            ("lptctl ", ["get", "list", "pulse", "set", "watch"]),
            ("lptctl g", ["get"]),
            ("lptctl --", ["--help", "--no-panel", "--port", "--simulate", "--version", "--wait"]),
            ("lptctl --simulate s", ["set"]),
            ("lptctl --wait 0 --port 0x378 wa", ["watch"]),
            ("lptctl set ", pins_set),
            ("lptctl set 1", sorted(["1=", "14=", "16=", "17="])),
            ("lptctl set 2=1 ", pins_set),
            # After a whole byte there is nothing more to set.
            ("lptctl set 0x0F ", []),
            # bash completes only after the =, which is a word break.
            ("lptctl set 14=", ["0", "1"]),
            ("lptctl get ", sorted(["data", "status", "control", *map(str, range(1, 18))])),
            ("lptctl get status c", ["control"]),
            ("lptctl get 1", sorted(["1", *map(str, range(10, 18))])),
            ("lptctl watch ", ["10", "11", "12", "13", "15"]),
            ("lptctl watch 10 --", ["--count", "--interval", "--timeout"]),
            ("lptctl watch --count ", []),
            ("lptctl pulse ", []),
            ("lptctl list ", []),
            ("lptctl --wait ", []),
        ]
        for line, expected in table:
            with self.subTest(line=line):
                self.assertEqual(offered(line), expected)

    def test_port_offers_the_machines_ports(self):
        # What this machine has: its ports' addresses and devices, whatever they are.
        expected = []
        for name in sorted(os.listdir("/proc/sys/dev/parport")) if os.path.isdir("/proc/sys/dev/parport") else []:
            try:
                with open(f"/proc/sys/dev/parport/{name}/base-addr") as file:
                    expected.append(file.read().split()[0])
            except OSError:
                pass
        expected += [f"/dev/{name}" for name in os.listdir("/dev") if name.startswith("parport") and name[7:].isdigit()]
        self.assertEqual(offered("lptctl --port "), sorted(expected))


class Interactive(unittest.TestCase):
    """Keys typed into bash on a terminal, with Debian's bash-completion."""

    def setUp(self):
        if not os.path.exists(LOADER):
            self.fail(f"{LOADER} is missing: scripts/install-deps test installs bash-completion")
        self.data = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.data)
        completions = os.path.join(self.data, "bash-completion", "completions")
        os.makedirs(completions)
        shutil.copyfile(COMPLETION, os.path.join(completions, "lptctl"))
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"],
                       {"PATH": os.environ["PATH"], "HOME": self.data, "TERM": "dumb", "PS1": "$ ",
                        "XDG_DATA_DIRS": self.data, "LC_ALL": "C.UTF-8", "INPUTRC": "/dev/null"})
        self.addCleanup(self.end_shell)
        self.output = b""
        # A stand-in for the program that says what it was given.
        self.type(f"source {LOADER}; lptctl() {{ printf 'ARGS:%s;\\n' \"$*\"; }}; echo READY\n")
        self.wait_for(b"READY\r\n")

    def end_shell(self):
        os.close(self.terminal)
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)

    def type(self, keys):
        os.write(self.terminal, keys.encode())

    def wait_for(self, expected, timeout=30):
        deadline = time.monotonic() + timeout
        while expected not in self.output:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"{expected!r} never came; the terminal showed {self.output[-2000:]!r}")
            if select.select([self.terminal], [], [], left)[0]:
                self.output += os.read(self.terminal, 4096)

    def test_tab_completes_through_the_on_demand_loader(self):
        for keys, arguments in [("lptctl get st\tcon\t", "get status control"),
                                ("lptctl set 9\t0", "set 9=0"),
                                ("lptctl wat\t--co\t3", "watch --count 3"),
                                ("lptctl --sim\tl\t", "--simulate list")]:
            with self.subTest(keys=keys):
                self.type(keys + "\n")
                self.wait_for(f"ARGS:{arguments};".encode())


if __name__ == "__main__":
    unittest.main(verbosity=2)
