"""lptpanel.exe under Wine: Wine sessions of the tests' own, each in a prefix of its own copied
from one booted prefix, and the program run in one with the test port library beside it, its
calls read from the library's log.

  python3 wine.py prepare PREFIX   boots a fresh prefix, the one each test copies (the tests' fixture)
  python3 wine.py remove PREFIX    ends its wineserver and deletes it, and every copy a test left
"""
import fcntl
import glob
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

# No Mono or Gecko installer prompts, no menu entries in the home folder, no debug channels
# on standard error.
BASE_ENV = {"WINEARCH": "win32", "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}

# A test's copy of the booted prefix P is P-lane-XXXXXXXX/prefix, beside P (so on its file system).
LANE_INFIX = "-lane-"

_sessions = {}  # prefix: its Session, for stop_wineserver
_core = None  # the core this process's Wine runs on, once chosen
_core_lock = None  # the lock that holds a place on it while this process runs


def one_core(*pids):
    """Keeps this process's Wine (and the given processes, such as its X server) on one core of
    those it may use, the one with the fewest other Wine tests of this user on it. Every call of
    a Wine program is a round trip to its wineserver: spread over two cores, each wakes the other
    core (costly in a virtual machine: about half the system time); on one, it is a switch."""
    global _core, _core_lock
    if _core is None:
        _core, _core_lock = _free_core(sorted(os.sched_getaffinity(0)))
    for pid in (0, *pids):
        os.sched_setaffinity(pid, {_core})


def _free_core(allowed):
    """(core, the open lock of a place on it): the first free place of any core, then the
    second of any, and so on. A lock goes with its process, however that ends."""
    folder = os.path.join(tempfile.gettempdir(), f"lptpanel-wine-cores-{os.getuid()}")
    try:
        os.makedirs(folder, mode=0o700, exist_ok=True)
        status = os.lstat(folder)
        if len(allowed) > 1 and stat.S_ISDIR(status.st_mode) and status.st_uid == os.getuid():
            for place in range(64):
                for core in allowed:
                    lock = os.open(os.path.join(folder, f"core-{core}-{place}"),
                                   os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
                    try:
                        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    except BlockingIOError:
                        os.close(lock)
                        continue
                    return core, lock
    except OSError:  # no place to keep the locks: any core
        pass
    return allowed[os.getpid() % len(allowed)], None


def release():
    """Wine's release as (major, minor), from wine --version ("wine-8.0 (Debian 8.0~repack-4)")."""
    out = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=60, check=True).stdout
    major, minor = out.strip().removeprefix("wine-").split()[0].split(".")[:2]
    return int(major), int(minor.split("-")[0].split("~")[0])


def system_program(name):
    """A program of Wine's own (reg.exe, cmd.exe) by its path in the prefix: by a bare name,
    Wine first starts a launcher that looks for it, a second Wine process to start."""
    return "C:\\windows\\system32\\" + name


def windows_path(path):
    """The path as a program under Wine sees it: Wine maps / to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def made_up_devices_env(text, cleanup):
    """The environment that makes a -seams program read text as Windows' device list; the file's
    folder is handed to cleanup (a test's addCleanup or addClassCleanup) to remove."""
    folder = tempfile.mkdtemp(prefix="lptpanel-devices-")
    cleanup(shutil.rmtree, folder, ignore_errors=True)
    path = os.path.join(folder, "devices.txt")
    with open(path, "w", newline="\n") as file:
        file.write(text)
    return {"LPTPANEL_TEST_IO_DEVICES": windows_path(path)}


def prefix_env(prefix, base=None):
    return dict(base if base is not None else os.environ, WINEPREFIX=prefix, **BASE_ENV)


def prepare(prefix):
    """A fresh prefix, booted once so that each program start later costs little."""
    remove(prefix)
    os.makedirs(os.path.dirname(os.path.abspath(prefix)), exist_ok=True)
    env = prefix_env(prefix)
    env.pop("DISPLAY", None)
    one_core()
    subprocess.run(["wineboot", "--init"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    subprocess.run(["wineserver", "--wait"], env=env, check=True, timeout=120)


def remove(prefix):
    """The prefix and the copies of it that tests ended before their clean-up left behind."""
    for lane in glob.glob(glob.escape(os.path.abspath(prefix)) + LANE_INFIX + "*"):
        if os.path.isdir(os.path.join(lane, "prefix")):
            stop_wineserver(os.path.join(lane, "prefix"))
        shutil.rmtree(lane, ignore_errors=True)
    if os.path.isdir(prefix):
        stop_wineserver(prefix)
        shutil.rmtree(prefix)


def stop_wineserver(prefix):
    """Ends every Wine process of the prefix (and so their windows on any display). A test's
    session in the prefix starts again at its next program start."""
    env = prefix_env(prefix)
    subprocess.run(["wineserver", "--kill"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "--wait"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = _sessions.get(os.path.abspath(prefix))
    if session:
        session._ended()


def system_folder(prefix):
    return os.path.join(prefix, "drive_c", "windows", "system32")


def copy_prefix(template, target):
    """A copy of the booted prefix for one test, made in a moment although the prefix is large:
    its program files (DLLs, EXEs: every file starting with "MZ"), which Wine only reads, are
    hard links to the template's; the rest (the registry, ini files, folders) is the copy's own.
    Returns {path of each shared file in the copy: (inode, size, mtime)}, for shared_files_written."""
    shared = {}

    def link_or_copy(source, destination):
        with open(source, "rb") as file:
            program_file = file.read(2) == b"MZ"
        if program_file:
            try:
                os.link(source, destination)
            except OSError:  # a file system without hard links: a copy of its own
                pass
            else:
                status = os.stat(destination)
                shared[destination] = (status.st_ino, status.st_size, status.st_mtime_ns)
                return destination
        return shutil.copy2(source, destination)

    shutil.copytree(template, target, symlinks=True, copy_function=link_or_copy)
    return shared


def shared_files_written(shared):
    """The shared files of a copy that were written in place: a change there would be every
    other test's too. Deleting or replacing one (a new file under its name) is the copy's own."""
    written = []
    for path, (inode, size, mtime) in shared.items():
        try:
            status = os.stat(path)
        except FileNotFoundError:
            continue
        if status.st_ino == inode and (status.st_size, status.st_mtime_ns) != (size, mtime):
            written.append(path)
    return written


class Session:
    """A Wine session of a test's own, used from one X server: a copy of the booted prefix that
    LPTPANEL_WINEPREFIX names (a prefix booted afresh otherwise), and its wineserver kept running
    with Wine's desktop on this display, so that each program start joins the session instead
    of starting Wine anew. Sessions of other tests run beside it, each in its own prefix."""

    def __init__(self, xserver):
        one_core(xserver.process.pid)
        template = os.environ.get("LPTPANEL_WINEPREFIX")
        self.shared_files = {}
        self.keeper = None
        self.restart_pending = False
        if template:
            template = os.path.abspath(template)
            self.own_prefix = tempfile.mkdtemp(prefix=os.path.basename(template) + LANE_INFIX,
                                               dir=os.path.dirname(template))
            self.prefix = os.path.join(self.own_prefix, "prefix")
            self.shared_files = copy_prefix(template, self.prefix)
        else:
            self.own_prefix = tempfile.mkdtemp(prefix="lptpanel-wine-")
            self.prefix = os.path.join(self.own_prefix, "prefix")
            prepare(self.prefix)
        self.x = xserver
        self.env = prefix_env(self.prefix, xserver.env)
        # Without the keeper (a script run by hand), each program start is a session of its own.
        self.keeper_program = os.environ.get("LPTPANEL_SESSION_KEEPER")
        _sessions[self.prefix] = self
        try:
            self.resume()
        except BaseException:
            self.close()
            raise

    def restart_later(self):
        """Wine's desktop to start anew, with the registry's settings of then (DPI, colours,
        style: it takes them when it starts), at the next program start: registry edits until
        then join the running session instead of booting one each."""
        self.restart_pending = True

    def resume(self):
        """The session up, started anew where the test asked for it (restart_later) or ended it
        (stop_wineserver): called before each program start."""
        if self.restart_pending:
            self.restart_pending = False
            stop_wineserver(self.prefix)
        self.running()

    def running(self):
        """The session up as it is (a restart still pending), for a registry edit: a Wine
        program started without it would boot a session of its own for a moment."""
        if self.keeper and self.keeper.poll() is not None:
            self._ended()
        if self.keeper or not self.keeper_program:
            return
        # The server stays while the keeper runs, and the keeper ends with this process (its
        # input closes) however the test ends (ctest kills a test on its timeout): then the
        # server ends Wine's own processes and itself 10 s later.
        subprocess.run(["wineserver", "--persistent=10"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # Wine's own processes (services, the desktop) start with the session's first program
        # and inherit its standard files: here the keeper's, which nobody reads to their end, so
        # that they keep no test waiting for the end of a program's output.
        self.keeper = subprocess.Popen(["wine", self.keeper_program], env=self.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        said, deadline = b"", time.monotonic() + 120
        while not said.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.keeper.stdout], [], [], remaining)[0]:
                raise TimeoutError(f"the Wine session of {self.prefix} did not start within 120 s")
            chunk = os.read(self.keeper.stdout.fileno(), 64)
            if not chunk:
                raise RuntimeError(f"the Wine session of {self.prefix} ended at its start: {said!r}")
            said += chunk

    def _ended(self):
        """The session's processes have been ended: the keeper is reaped."""
        if self.keeper:
            self.keeper.kill()  # where Wine has not ended it yet
            self.keeper.wait(timeout=30)
            self.keeper.stdin.close()
            self.keeper.stdout.close()
            self.keeper = None

    def close(self):
        """Ends the session's programs and its wineserver and removes its prefix; fails where the
        test wrote into a program file shared with the booted prefix and every other test."""
        stop_wineserver(self.prefix)
        _sessions.pop(self.prefix, None)
        written = shared_files_written(self.shared_files)
        shutil.rmtree(self.own_prefix, ignore_errors=True)
        if written:
            raise AssertionError("written in place, though shared with every other test's prefix: "
                                 + ", ".join(written) + " (remove such a file first, then write it anew)")

    def reg(self, *arguments, check=True):
        self.running()
        subprocess.run(["wine", system_program("reg.exe"), *arguments], env=self.env, check=check, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def reg_value(self, key, name):
        """The registry value as [type, data] ([type] where its data is empty), None where there is none."""
        self.running()
        found = subprocess.run(["wine", system_program("reg.exe"), "query", key, "/v", name], env=self.env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60).stdout
        return next((line.split(None, 2)[1:] for line in found.splitlines()
                     if line.split(None, 1)[:1] == [name]), None)

    def set_dpi(self, dpi):
        """The system's dots per inch for programs started from now on; None: Wine's default, 96.
        As on Windows, where a new scale takes a new sign-in, the session starts anew with it:
        Wine 10 gives the monitor its DPI when its desktop starts (Wine 8 read it at each
        program's start), and a program aware of the monitor's DPI takes that one."""
        key = r"HKCU\Control Panel\Desktop"
        if dpi is None:
            self.reg("delete", key, "/v", "LogPixels", "/f", check=False)
        else:
            self.reg("add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        self.restart_later()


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
        session.resume()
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
