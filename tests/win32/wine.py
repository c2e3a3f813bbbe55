"""lptpanel.exe under Wine: a Wine prefix of the tests' own, and the program run in it with
the test port library beside it, its calls read from the library's log.

  python3 wine.py prepare PREFIX   creates a fresh prefix (the tests' fixture)
  python3 wine.py remove PREFIX    ends its wineserver and deletes it
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

# No Mono or Gecko installer prompts, no menu entries in the home folder, no debug channels
# on standard error.
BASE_ENV = {"WINEARCH": "win32", "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}


def windows_path(path):
    """The path as a program under Wine sees it: Wine maps / to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def prefix_env(prefix, base=None):
    return dict(base if base is not None else os.environ, WINEPREFIX=prefix, **BASE_ENV)


def prepare(prefix):
    """A fresh prefix, booted once so that each program start later costs little."""
    remove(prefix)
    os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
    env = prefix_env(prefix)
    env.pop("DISPLAY", None)
    subprocess.run(["wineboot", "--init"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    subprocess.run(["wineserver", "--wait"], env=env, check=True, timeout=120)


def remove(prefix):
    if os.path.isdir(prefix):
        stop_wineserver(prefix)
        shutil.rmtree(prefix)


def stop_wineserver(prefix):
    """Ends every Wine process of the prefix (and so their windows on any display)."""
    env = prefix_env(prefix)
    subprocess.run(["wineserver", "--kill"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "--wait"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def system_folder(prefix):
    return os.path.join(prefix, "drive_c", "windows", "system32")


class Session:
    """The prefix given by LPTPANEL_WINEPREFIX (one of its own otherwise) used from one
    X server: its wineserver is started afresh, so Wine's desktop process is on this display."""

    def __init__(self, xserver):
        self.own_prefix = None
        self.prefix = os.environ.get("LPTPANEL_WINEPREFIX")
        if not self.prefix:
            self.own_prefix = tempfile.mkdtemp(prefix="lptpanel-wine-")
            self.prefix = os.path.join(self.own_prefix, "prefix")
            prepare(self.prefix)
        self.x = xserver
        self.env = prefix_env(self.prefix, xserver.env)
        stop_wineserver(self.prefix)

    def close(self):
        stop_wineserver(self.prefix)
        if self.own_prefix:
            shutil.rmtree(self.own_prefix, ignore_errors=True)

    def reg(self, *arguments):
        subprocess.run(["wine", "reg", *arguments], env=self.env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def set_dpi(self, dpi):
        """The system's dots per inch for programs started from now on; None: Wine's default, 96."""
        key = r"HKCU\Control Panel\Desktop"
        if dpi is None:
            subprocess.run(["wine", "reg", "delete", key, "/v", "LogPixels", "/f"], env=self.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        else:
            self.reg("add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")


class Panel:
    """One run of lptpanel.exe. The test port library logs to a file; its Out32 calls are
    read from there as they happen."""

    def __init__(self, session, exe, cwd, log, extra_env=None, arguments=(), address=888):
        self.log = log
        self.address = address  # where every Out32 must go
        self.position = 0
        self.pending = ""
        self.calls = []     # Out32 calls logged but not read yet
        self.attached = []  # paths of the library as it was loaded
        self.driver_checks = []  # results of the library's IsInpOutDriverOpen, in call order
        self.calls_logged = 0
        env = dict(session.env, LPTPANEL_TEST_PORT_LOG=windows_path(log), **(extra_env or {}))
        self.process = subprocess.Popen(["wine", exe, *arguments], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def _read_log(self):
        """Moves new complete lines of the log to self.calls; "attach" lines go to self.attached,
        driver checks to self.driver_checks as (result, Out32 calls logged before it)."""
        if os.path.exists(self.log):
            with open(self.log, encoding="utf-8", errors="replace") as log:
                log.seek(self.position)
                self.pending += log.read()
                self.position = log.tell()
        while "\n" in self.pending:
            line, self.pending = self.pending.split("\n", 1)
            if line.startswith("attach "):
                self.attached.append(line[len("attach "):])
            elif line.startswith("IsInpOutDriverOpen "):
                self.driver_checks.append((int(line.split()[1]), self.calls_logged))
            else:
                self.calls.append(line)
                self.calls_logged += 1

    def read_writes(self, count, timeout=15.0):
        """The values of the next count calls of Out32; each must have gone to the panel's address."""
        deadline = time.monotonic() + timeout
        self._read_log()
        while len(self.calls) < count:
            if time.monotonic() > deadline or self.process.poll() is not None:
                self._read_log()
                if len(self.calls) >= count:
                    break
                raise AssertionError(f"waited for {count} writes, got {len(self.calls)}: {self.calls}")
            time.sleep(0.02)
            self._read_log()
        calls, self.calls = self.calls[:count], self.calls[count:]
        return [parse_call(call, self.address) for call in calls]

    def finish(self, timeout=30.0):
        """Waits for the program to end: (status, Out32 calls not read yet, stderr)."""
        _, errors = self.process.communicate(timeout=timeout)
        self._read_log()
        rest, self.calls = self.calls, []
        return self.process.returncode, rest, errors.decode(errors="replace")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def parse_call(call, address=888):
    name, port, value = call.split()
    if name != "Out32" or port != str(address):
        raise AssertionError(f"unexpected call {call!r}")
    return int(value)


if __name__ == "__main__":
    command, prefix_path = sys.argv[1:3]
    {"prepare": prepare, "remove": remove}[command](prefix_path)
