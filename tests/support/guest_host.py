"""What the QEMU guests' tests share on the host: step reports, host commands whose failure
names their step, guests that die with the test, and whether KVM can be used."""
import ctypes
import os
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
