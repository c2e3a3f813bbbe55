"""What the QEMU guests' tests share on the host: step reports, host commands whose failure
names their step, checks that go on after a failure, guests that die with the test, KVM or TCG,
the emulated parallel ports and QEMU's trace of their registers."""
import ctypes
import fcntl
import os
import re
import signal
import subprocess
import time

started = time.monotonic()


def say(step, text):
    print(f"[{time.monotonic() - started:6.1f}s] {step}: {text}", flush=True)


class Step_Failed(Exception):
    def __init__(self, step, message):
        super().__init__(f"step '{step}' failed: {message}")


def run(step, command, **options):
    """Runs a host command; a failure names the step and shows the end of the command's output."""
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **options)
    if result.returncode != 0:
        output = (result.stdout + result.stderr).strip()[-3000:]
        raise Step_Failed(step, f"{' '.join(command)} exited with {result.returncode}:\n{output}")
    return result.stdout


def die_with_parent():
    """No guest outlives the test, however the test ends (a ctest timeout kills it outright)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def cpu_seconds(pid):
    """The CPU time a running process has used, all its threads, user and system (None once it is gone)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# Under TCG the guest's every instruction is the host's CPU. Its kernel skips the crypto self-tests
# (cryptomgr's, and the KDF's own, which cryptomgr.notests leaves) and the encrypted keys' type,
# which no guest here has: over a second of Debian 13's kernel start.
NO_SELF_TESTS = "cryptomgr.notests initcall_blacklist=crypto_kdf108_init,init_encrypted"


def kvm_usable():
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        return True
    except OSError:
        return False


def download_cache(variable, name):
    """The download cache: the folder the environment variable names, else name in the user's cache."""
    return os.environ.get(variable) or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), name)


class Check_List:
    """Checks that go on after a failure: each failed one is said at once and kept for the end."""

    def __init__(self):
        self.failures = []

    def check(self, step, condition, message):
        if not condition:
            self.failures.append(f"{step}: {message}")
            say(step, "FAILED: " + message)
        return condition


def accelerators():
    """The accelerators to try in turn: LPTPANEL_QEMU_ACCEL's alone, else KVM where /dev/kvm can be
    used (with TCG after it, should the KVM guest not start), else TCG. Where an earlier boot of
    this run found that KVM brings no guest up (see kvm_worked), TCG alone."""
    forced = os.environ.get("LPTPANEL_QEMU_ACCEL")
    if forced:
        return [forced]
    if not kvm_usable():
        return ["tcg"]
    _await_first_kvm_boot()
    if _noted_accelerator() == "tcg":
        return ["tcg"]
    return ["kvm", "tcg"]


# A boot that waits for a KVM guest that never comes up costs seconds, and CPU: a KVM guest that
# hangs spins. A run (scripts/test-all) names a file in LPTPANEL_QEMU_ACCEL_FOUND where its first
# boot notes what worked, for the rest; guests that start together wait for that first boot's
# note rather than each trying KVM (the lock is let go at the note, or when that test ends).
_first_boot_lock = None


def _await_first_kvm_boot():
    global _first_boot_lock
    note = os.environ.get("LPTPANEL_QEMU_ACCEL_FOUND")
    if not note or _first_boot_lock is not None or _noted_accelerator():
        return
    _first_boot_lock = open(f"{note}.lock", "a")
    fcntl.flock(_first_boot_lock, fcntl.LOCK_EX)
    if _noted_accelerator():   # the first boot's note came while this one waited
        _let_go_first_boot()


def _let_go_first_boot():
    global _first_boot_lock
    if _first_boot_lock is not None:
        _first_boot_lock.close()
        _first_boot_lock = None


def _noted_accelerator():
    note = os.environ.get("LPTPANEL_QEMU_ACCEL_FOUND")
    try:
        with open(note, encoding="utf-8") as found:
            return found.read().strip()
    except (TypeError, OSError):
        return None


def kvm_worked(worked):
    """Notes for this run's later boots whether a KVM guest's kernel came up."""
    note = os.environ.get("LPTPANEL_QEMU_ACCEL_FOUND")
    if not note or os.environ.get("LPTPANEL_QEMU_ACCEL"):
        return
    partial = f"{note}.{os.getpid()}"
    with open(partial, "w", encoding="utf-8") as found:
        found.write("kvm\n" if worked else "tcg\n")
    os.replace(partial, note)
    _let_go_first_boot()


# ---- QEMU's trace of the parallel ports ------------------------------------------------------------

REGISTERS = {0: "data", 1: "status", 2: "control"}
# memory_region_ops_write carries the absolute I/O address (parallel_ioport_write only the
# register's offset, the same on every port). Whatever QEMU puts before the event's name (a
# pid and time stamp in some versions) is not read.
TRACE_LINE = re.compile(r"memory_region_ops_write (?:cpu -?\d+ )?mr (?:0x[0-9a-f]+|\(nil\)) addr 0x([0-9a-f]+) "
                        r"value 0x([0-9a-f]+) size \d+ name 'parallel'")


def parallel_port_options(ports, trace_path):
    """QEMU options for ISA parallel ports on null chardevs, given as (I/O base, IRQ) in the order
    QEMU makes them (its ACPI tables list the last made first, and parport_pc numbers them in that
    order), and for the trace of every write to them."""
    options = []
    for number, (base, irq) in enumerate(ports):
        options += ["-chardev", f"null,id=lpt{number}",
                    "-device", f"isa-parallel,chardev=lpt{number},iobase={base},irq={irq}"]
    return options + ["-trace", "memory_region_ops_write", "-D", trace_path]


class Write:
    """One register write QEMU saw: the port's base address (as "0x378"), the register's offset, the value."""

    def __init__(self, port, register, value):
        self.port, self.register, self.value = port, register, value

    def __eq__(self, other):
        return (self.port, self.register, self.value) == (other.port, other.register, other.value)

    def __repr__(self):
        return f"{self.port} {REGISTERS.get(self.register, f'register {self.register}')}={self.value:#04x}"


class Port_Trace:
    """QEMU's trace file, read as it grows: each call of new_writes gives the writes since the last."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        if os.path.exists(path):
            os.remove(path)

    def new_writes(self):
        try:
            with open(self.path, "rb") as trace:
                trace.seek(self.offset)
                text = trace.read()
        except FileNotFoundError:   # QEMU has not opened it yet
            return []
        complete = text.rfind(b"\n") + 1   # a line QEMU is still writing waits for the next call
        self.offset += complete
        return [Write(f"{int(address, 16) & ~7:#x}", int(address, 16) & 7, int(value, 16))
                for address, value in TRACE_LINE.findall(text[:complete].decode(errors="replace"))]


def data_values(writes, port):
    """The values written to a port's data register, in order."""
    return [w.value for w in writes if w.port == port and w.register == 0]


# ---- packages of a given Debian release, whatever release the host runs ------------------------------

DEBIAN_RELEASES = {"bookworm": 12, "trixie": 13}
_ARCHIVE_KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


class Release_Apt:
    """apt-get and apt-cache on one Debian release's package lists, kept in a folder of their own
    (state_dir): the host's own lists and sources are left alone and not read."""

    def __init__(self, release, state_dir, mirror="http://deb.debian.org"):
        self.release = release
        lists = os.path.join(state_dir, "lists")
        cache = os.path.join(state_dir, "cache")
        empty = os.path.join(state_dir, "empty")
        for folder in (os.path.join(lists, "partial"), os.path.join(cache, "archives", "partial"), empty):
            os.makedirs(folder, exist_ok=True)
        sources = os.path.join(state_dir, "sources.list")
        status = os.path.join(state_dir, "status")
        with open(sources, "w", encoding="utf-8") as listing:
            listing.write(f"deb [signed-by={_ARCHIVE_KEYRING}] {mirror}/debian {release} {release}-updates main\n"
                          f"deb [signed-by={_ARCHIVE_KEYRING}] {mirror}/debian-security {release}-security main\n")
        open(status, "a", encoding="utf-8").close()
        settings = {
            "Dir::Etc::SourceList": sources, "Dir::Etc::SourceParts": empty,
            "Dir::Etc::Preferences": os.path.join(empty, "none"), "Dir::Etc::PreferencesParts": empty,
            "Dir::State::Lists": lists, "Dir::State::status": status, "Dir::Cache": cache,
            "APT::Architecture": "amd64", "APT::Architectures": "amd64", "Acquire::Languages": "none",
        }
        self.options = [word for name, value in settings.items() for word in ("-o", f"{name}={value}")]

    def update(self, step):
        run(step, ["apt-get", "update", "-q", *self.options])

    def show(self, step, package):
        return run(step, ["apt-cache", "show", "--no-all-versions", *self.options, package])

    def download(self, step, package, version, folder):
        run(step, ["apt-get", "download", "-q", *self.options, f"{package}={version}"], cwd=folder)
