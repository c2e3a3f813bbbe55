"""A fresh Debian 12 root with nothing but apt, as `mmdebstrap --variant=apt bookworm` makes it,
for commands that must work on a machine nobody has prepared.

The root is made once and kept as a tarball outside the tree (LPTPANEL_CACHE, by default
~/.cache/lptpanel-package); each test unpacks a copy of its own. Downloaded packages are kept
in a shared apt archive beside it. Commands run chrooted in a private mount namespace, so the
bind mounts (/proc, /sys, /dev, the X socket, the apt archive) vanish with the command and never
reach the host's mount table (see _ENTER for a test that itself runs in a chroot)."""
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile

CACHE = os.environ.get("LPTPANEL_CACHE") or os.path.expanduser("~/.cache/lptpanel-package")
TARBALL = os.path.join(CACHE, "bookworm-apt.tar")
APT_ARCHIVES = os.path.join(CACHE, "apt-archives")

# Inside a new mount namespace: bind what a running system has, then chroot. Where the
# namespace's mounts can be made private, the binds vanish with the command. Where they cannot
# (this test itself runs in a chroot, whose / is no mount point) they reach the parent
# namespace: then they are undone when the command ends, and by FreshRoot.remove.
_ENTER = r"""
root=$1; shift
private=
mount --make-rprivate / 2>/dev/null && private=1
set -e
# Slaves: an unmount below the root must never travel back to the host's /dev/pts and such.
bind() { mount --rbind "$1" "$root/$2"; mount --make-rslave "$root/$2"; }
bind /proc proc
bind /sys sys
bind /dev dev
if [ -n "${LPTPANEL_APT_ARCHIVES:-}" ]; then
  bind "$LPTPANEL_APT_ARCHIVES" var/cache/apt/archives
fi
if [ -n "${LPTPANEL_X_SOCKETS:-}" ] && [ -d /tmp/.X11-unix ]; then
  mkdir -p "$root/tmp/.X11-unix"
  bind /tmp/.X11-unix tmp/.X11-unix
fi
unset LPTPANEL_APT_ARCHIVES LPTPANEL_X_SOCKETS
[ -n "$private" ] && exec chroot "$root" "$@"
set +e
chroot "$root" "$@"
status=$?
for mounted in tmp/.X11-unix var/cache/apt/archives dev sys proc; do
  mountpoint -q "$root/$mounted" && umount -R -l "$root/$mounted"
done
exit $status
"""



def chroot_command(root, command):
    """The host command that runs command (a list) chrooted in root with /proc, /sys and /dev,
    in a mount namespace of its own. In its environment, LPTPANEL_APT_ARCHIVES names a folder
    to bind as the root's apt archive, and LPTPANEL_X_SOCKETS set binds the X server's sockets."""
    return ["unshare", "--mount", "--propagation", "unchanged", "--", "sh", "-c", _ENTER, "sh", root, *command]


# What a root login on a fresh machine has in its environment.
BASE_ENV = {
    "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
    "HOME": "/root",
    "LANG": "C.UTF-8",
    "CI": "true",
}


def _make_tarball():
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.isfile(TARBALL):
            return
        # mmdebstrap writes a tarball when the name ends in .tar (otherwise a folder).
        partial = os.path.join(CACHE, "bookworm-apt.partial.tar")
        subprocess.run(["rm", "-rf", "--one-file-system", partial], check=True)
        subprocess.run(["mmdebstrap", "--quiet", "--variant=apt", "bookworm", partial],
                       check=True, timeout=600, stdin=subprocess.DEVNULL)
        os.replace(partial, TARBALL)


class FreshRoot:
    def __init__(self):
        _make_tarball()
        self.path = tempfile.mkdtemp(prefix="lptpanel-fresh-root-")
        try:
            self._unpack()
        except BaseException:
            self.remove()
            raise

    def _unpack(self):
        subprocess.run(["tar", "-xf", TARBALL, "-C", self.path], check=True, timeout=300)
        # The name service as the host has it; the tarball keeps none.
        shutil.copyfile("/etc/resolv.conf", os.path.join(self.path, "etc/resolv.conf"))
        # apt downloads as its own user, _apt of the root.
        partial = os.path.join(APT_ARCHIVES, "partial")
        os.makedirs(partial, exist_ok=True)
        with open(os.path.join(self.path, "etc/passwd")) as passwd:
            for line in passwd:
                fields = line.split(":")
                if fields[0] == "_apt":
                    os.chown(partial, int(fields[2]), 0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()

    def remove(self):
        # Binds that reached this namespace (see _ENTER) first, deepest first; and never
        # follow a mount point out of the root all the same.
        with open("/proc/self/mountinfo") as mountinfo:
            points = [line.split()[4].encode().decode("unicode_escape") for line in mountinfo]
        below = [point for point in points if point.startswith(self.path + "/")]
        for point in sorted(below, key=len, reverse=True):
            subprocess.run(["umount", "-l", point], check=False, stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", "--one-file-system", self.path], check=False)

    def file(self, path):
        """The host path of a path inside the root."""
        return os.path.join(self.path, path.lstrip("/"))

    def popen(self, command, env=None, **kwargs):
        """Starts command (a list) chrooted in the root, with BASE_ENV plus env, in a process
        group of its own (see kill)."""
        environment = dict(BASE_ENV, **(env or {}), LPTPANEL_APT_ARCHIVES=APT_ARCHIVES, LPTPANEL_X_SOCKETS="1")
        return subprocess.Popen(chroot_command(self.path, command), env=environment, start_new_session=True,
                                **kwargs)

    @staticmethod
    def kill(process):
        """Ends a command started by popen with everything it started (apt, the compiler...)."""
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()

    def run(self, command, timeout, env=None, check=True):
        """Runs command chrooted in the root; (status, stdout, stderr) as text."""
        process = self.popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill(process)
            out, err = process.communicate()
            raise AssertionError(f"{command} took more than {timeout} s:\n{out[-3000:]}\n{err[-3000:]}")
        if check and process.returncode != 0:
            raise AssertionError(f"{command} failed with status {process.returncode}:\n"
                                 f"{out[-3000:]}\n{err[-3000:]}")
        return process.returncode, out, err

    def installed_packages(self):
        _, out, _ = self.run(["dpkg-query", "-W", "-f", "${Package}\n"], timeout=60)
        return set(out.split())
