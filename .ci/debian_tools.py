"""What sbuild and autopkgtest need of this machine, and the backend they use on it.

Their unshare backends make a user namespace, which the kernel refuses to a process in a chroot
(its root is not its mount namespace's root): there, they run on the chroot backend instead,
from the same tarball, unpacked into a folder with /proc, /sys and /dev of the machine."""
import contextlib
import os
import subprocess
import tempfile

from fresh_root import build_depends

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# The cached roots that the package build and its tests ask for, each written once here:
# fresh_root.tarball's arguments but the release. make_roots.py makes them, each as the fixture
# that the tests needing it name (tests/CMakeLists.txt).
# A fresh machine, nothing but apt: the fresh install and run tests' and piuparts'.
FRESH_MACHINE = dict()
# sbuild's: a fresh machine's root, which is made anyway, with what mmdebstrap --variant=buildd
# adds to it (Priority required, build-essential) and the Build-Depends; fakeroot, which sbuild
# asks for whatever Rules-Requires-Root says; passwd: sbuild makes its group in the root with
# groupadd, which Debian 13 no longer has in a buildd root. man-db's index is never read there (no
# one looks a page up in a build root): not made at every package's man pages, as Debian's build
# roots leave it.
SBUILD_ROOT = dict(label="sbuild", include=["?priority(required)", "build-essential", "fakeroot", "passwd"],
                   depends=build_depends(os.path.join(SOURCE, "debian", "control")), base=FRESH_MACHINE,
                   prepare="echo 'man-db man-db/auto-update boolean false' | chroot \"$1\" debconf-set-selections")
# The validators of the package's own release (tests/package/test_deb.py), added to a fresh
# machine's root, which is made anyway, rather than bootstrapped again.
CHECK_ROOT = dict(label="check", include=["lintian", "devscripts", "binutils", "libc6-dev", "desktop-file-utils",
                                          "appstream", "man-db"], base=FRESH_MACHINE)


def autopkgtest_root(tests_depends, package_depends):
    """autopkgtest's root: what debian/tests and the built package need already in it, so that
    autopkgtest downloads nothing (the tarball keeps no package lists); dpkg-dev is autopkgtest's
    own need, for the source tree whose tests it runs, and apt-utils, for its archive of the package."""
    return dict(label="autopkgtest",
                include=sorted(set(tests_depends) | set(package_depends) | {"dpkg-dev", "apt-utils"}),
                base=FRESH_MACHINE)


def user_namespaces_work():
    """Whether this process may make a user namespace (not in a chroot, none forbidden)."""
    try:
        return subprocess.run(["unshare", "--user", "--map-root-user", "true"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except OSError:
        return False


# Binds /proc, /sys and /dev into the root for the command, in a mount namespace of its own; where
# the binds reach the parent namespace (this runs in a chroot itself), they are undone after it.
_WITH_SYSTEM_MOUNTS = r"""
root=$1; shift
mount --make-rprivate / 2>/dev/null || true
for name in proc sys dev; do mount --rbind "/$name" "$root/$name" && mount --make-rslave "$root/$name"; done
status=0
"$@" || status=$?
for name in dev sys proc; do mountpoint -q "$root/$name" && umount -R -l "$root/$name"; done
exit $status
"""


@contextlib.contextmanager
def unpacked_root(tarball):
    """A folder with the root of tarball unpacked, removed afterwards."""
    folder = tempfile.mkdtemp(prefix="lptpanel-chroot-")
    try:
        subprocess.run(["tar", "-x", "-p", "--numeric-owner", "-f", tarball, "-C", folder], check=True, timeout=600)
        with open("/etc/resolv.conf", "rb") as source, open(os.path.join(folder, "etc/resolv.conf"), "wb") as copy:
            copy.write(source.read())
        yield folder
    finally:
        subprocess.run(["rm", "-rf", "--one-file-system", folder], check=False)


def with_system_mounts(root, command):
    """The command (a list) run with the root's /proc, /sys and /dev bound to the machine's."""
    return ["unshare", "--mount", "--propagation", "unchanged", "--", "sh", "-c", _WITH_SYSTEM_MOUNTS, "sh", root,
            *command]
