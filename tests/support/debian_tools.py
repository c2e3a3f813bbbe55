"""What sbuild and autopkgtest need of this machine, and the backend they use on it.

Their unshare backends make a user namespace, which the kernel refuses to a process in a chroot
(its root is not its mount namespace's root): there, they run on the chroot backend instead,
from the same tarball, unpacked into a folder with /proc, /sys and /dev of the machine."""
import contextlib
import http.server
import os
import re
import subprocess
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request

from fresh_root import build_depends

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# The cached roots that the package build and its tests ask for, each written once here:
# fresh_root.tarball's arguments but the release. tests/support/make_roots.py makes them ahead.
# sbuild's: the Build-Depends; fakeroot, which sbuild asks for whatever Rules-Requires-Root says;
# passwd: sbuild makes its group in the root with groupadd, which Debian 13's mmdebstrap no longer
# puts in a buildd root.
SBUILD_ROOT = dict(label="sbuild", variant="buildd", include=["fakeroot", "passwd"],
                   depends=build_depends(os.path.join(SOURCE, "debian", "control")))
# The validators of the package's own release (tests/package/test_deb.py).
CHECK_ROOT = dict(label="check", include=["lintian", "devscripts", "binutils", "libc6-dev", "desktop-file-utils",
                                          "appstream", "man-db",
                                          # lptctl's one library beyond C and C++'s: its --help is run there
                                          "libdbus-1-3"])
# A fresh machine, nothing but apt: the fresh install and run tests' and piuparts'.
FRESH_MACHINE = dict()


def autopkgtest_root(tests_depends, package_depends):
    """autopkgtest's root: what debian/tests and the built package need already in it, so that
    autopkgtest downloads nothing (the tarball keeps no package lists); dpkg-dev is autopkgtest's
    own need, for the source tree whose tests it runs, and apt-utils, for its archive of the package."""
    return dict(label="autopkgtest",
                include=sorted(set(tests_depends) | set(package_depends) | {"dpkg-dev", "apt-utils"}))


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


# Hop-by-hop headers, which a proxy does not pass on.
_HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te", "trailer",
               "transfer-encoding", "upgrade", "content-length"}


class _ArchiveProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    archives = ()
    counts = None

    def log_message(self, *arguments):
        pass

    def _kept(self):
        """The archives' file for a package this request asks the mirror for, if any.
        A pool's file name has no epoch; the archive's names, apt's, have it as %3a."""
        if not self.path.startswith("http://") or "/pool/" not in self.path or not self.path.endswith(".deb"):
            return None
        wanted = urllib.parse.unquote(self.path.rsplit("/", 1)[-1])
        for archive in self.archives:
            for name in os.listdir(archive):
                if name == wanted or re.sub(r"_[0-9]+%3a", "_", name, count=1) == wanted:
                    return os.path.join(archive, name)
        return None

    def _answer(self, status, headers, body, send_body):
        self.send_response(status)
        for name, value in headers:
            if name.lower() not in _HOP_BY_HOP:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def _handle(self, send_body):
        kept = self._kept()
        if kept:
            with open(kept, "rb") as file:
                body = file.read()
            self.counts["archive"] += 1
            self._answer(200, [("Content-Type", "application/vnd.debian.binary-package")], body, send_body)
            return
        headers = {name: value for name, value in self.headers.items() if name.lower() not in _HOP_BY_HOP}
        request = urllib.request.Request(self.path, headers=headers, method=self.command)
        try:
            with urllib.request.urlopen(request, timeout=300) as response:
                status, answer, body = response.status, response.getheaders(), response.read()
        except urllib.error.HTTPError as error:
            status, answer, body = error.code, error.headers.items(), error.read()
        except (urllib.error.URLError, OSError, ValueError) as error:
            self.send_error(502, str(error))
            return
        if self.path.endswith(".deb"):
            self.counts["mirror"] += 1
        self._answer(status, answer, body, send_body)

    def do_GET(self):
        self._handle(True)

    def do_HEAD(self):
        self._handle(False)


class ArchiveProxy:
    """An HTTP proxy on this machine for apt in a root that empties its own archive (piuparts
    runs apt-get clean between its steps): a package that one of the archives (folders of .deb
    files as apt names them, such as a release's, fresh_root.apt_archives) holds is answered from there, anything else is fetched from the mirror. apt checks every package
    against its index, so a file served here is the one the mirror has."""

    def __init__(self, *archives):
        self.counts = {"archive": 0, "mirror": 0}
        handler = type("Handler", (_ArchiveProxyHandler,), {"archives": archives, "counts": self.counts})
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
