"""A fresh Debian root of a given release (bookworm, trixie) with nothing but apt, as
`mmdebstrap --variant=apt RELEASE` makes it, for commands that must work on a machine nobody
has prepared; or such a root with some packages, or a source package's Build-Depends, added.

Each kind of root is made once and kept as a tarball outside the tree (LPTPANEL_CACHE, by
default ~/.cache/lptpanel-package), named after what it holds, each under a lock of its own;
each user unpacks a copy of its own. Downloaded packages are kept in an apt archive beside it,
one per release, which every root of the release draws on and adds to, mmdebstrap's as well
as apt's in an unpacked root (each root has a copy of its own, so no two share apt's lock). Commands
run chrooted in a private mount namespace, so the bind mounts (/proc, /sys, /dev, the X
socket, the apt archive) vanish with the command and never reach the host's mount table (see _ENTER for a test that itself runs in a chroot)."""
import fcntl
import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import tempfile

CACHE = os.environ.get("LPTPANEL_CACHE") or os.path.expanduser("~/.cache/lptpanel-package")
# The releases the package is built and tested for, and their Debian version numbers.
RELEASES = {"bookworm": "12", "trixie": "13"}


def archive_proxy_url():
    """The URL of the tests' caching proxy for the archives (archive_proxy.py), where one runs."""
    state_dir = os.environ.get("LPTPANEL_ARCHIVE_PROXY")
    try:
        with open(os.path.join(state_dir, "url"), encoding="utf-8") as file:
            return file.read().strip() or None
    except (TypeError, FileNotFoundError):
        return None


def apt_archives(release):
    """The apt archive that the roots of a release share for their downloads."""
    return os.path.join(CACHE, f"apt-archives-{release}")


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
# A folder of the root shown at another path of it (FreshRoot.popen's shown_at).
if [ -n "${LPTPANEL_SHOWN_FOLDER:-}" ]; then
  bind "$root/$LPTPANEL_SHOWN_FOLDER" "$LPTPANEL_SHOWN_AT"
fi
shown_at=${LPTPANEL_SHOWN_AT:-}
unset LPTPANEL_APT_ARCHIVES LPTPANEL_X_SOCKETS LPTPANEL_SHOWN_FOLDER LPTPANEL_SHOWN_AT
[ -n "$private" ] && exec chroot "$root" "$@"
set +e
chroot "$root" "$@"
status=$?
for mounted in $shown_at tmp/.X11-unix var/cache/apt/archives dev sys proc; do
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


def build_depends(control):
    """The Build-Depends field of a debian/control file, as one line."""
    with open(control) as file:
        source = file.read().split("\n\n", 1)[0]
    field = re.search(r"(?ms)^Build-Depends:(.*?)(?=^\S|\Z)", source)
    return " ".join(re.sub(r"(?m)^#.*$", "", field.group(1)).split()) if field else ""


# In a root being made: install the Build-Depends given in the environment.
_INSTALL_BUILD_DEPENDS = r"""
mkdir -p "$1/tmp/build-depends/debian"
printf 'Source: build-depends\nBuild-Depends: %s\n' "$LPTPANEL_BUILD_DEPENDS" >"$1/tmp/build-depends/debian/control"
chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends build-dep /tmp/build-depends
rm -rf "$1/tmp/build-depends"
"""


# mmdebstrap's hooks (as root, "$1" is the root being made, on the host): the release's kept
# packages go in before the download, so only the missing ones are fetched, and every package
# the root got goes out to them at the end, before mmdebstrap empties the root's archive. A
# package is written under a name of its own and renamed, so nobody sees half of one.
_PACKAGES_IN = r"""
mkdir -p "$1/var/cache/apt/archives"
find "$LPTPANEL_PACKAGES" -maxdepth 1 -name '*.deb' -exec cp -l -t "$1/var/cache/apt/archives" {} + 2>/dev/null \
  || find "$LPTPANEL_PACKAGES" -maxdepth 1 -name '*.deb' -exec cp --remove-destination -t "$1/var/cache/apt/archives" {} +
"""
_PACKAGES_OUT = r"""
for package in "$1"/var/cache/apt/archives/*.deb; do
  [ -e "$package" ] || continue
  kept=$LPTPANEL_PACKAGES/${package##*/}
  [ -e "$kept" ] || { cp "$package" "$kept.$$" && mv "$kept.$$" "$kept"; }
done
"""


def keep_packages(folder, release):
    """Adds the packages in folder that the release's archive lacks to it, so that they are
    downloaded once. An archive this user may not write (root's, made by a test that runs
    through sudo) is left as it is: the packages are then only not shared."""
    archive = apt_archives(release)
    if not os.path.isdir(archive):
        return
    for name in os.listdir(folder):
        kept = os.path.join(archive, name)
        if name.endswith(".deb") and not os.path.exists(kept):
            partial = f"{kept}.{os.getpid()}"
            try:
                try:
                    os.link(os.path.join(folder, name), partial)
                except OSError:   # on another file system
                    shutil.copyfile(os.path.join(folder, name), partial)
                os.replace(partial, kept)
            except PermissionError:
                return


def tarball(release="bookworm", label="apt", variant="apt", include=(), depends="", cache=None, base=None,
            prepare=""):
    """The cached tarball (in cache, by default CACHE) of a root of release made by mmdebstrap
    --variant, with the packages include and the build dependencies depends (a Build-Depends
    value) installed; made if missing. With base (another root's arguments but the release), the
    root is that one's with the packages include and depends added by apt (variant is then
    base's), so that what they share (a kernel, systemd, apt) is downloaded, unpacked and set up once. Its name is the release, the label
    and a key of what it holds, so a change of packages makes a new one (and the one of the same
    label it replaces is removed). Roots of other names are made meanwhile, beside it. prepare:
    a shell script run on the host with the root's folder as "$1" before include goes in (an
    mmdebstrap essential hook, or before apt adds them to base), part of the key as well."""
    if release not in RELEASES:
        raise ValueError(f"unknown release {release}")
    cache = cache or CACHE
    name = f"{release}-{label}"
    include = sorted(include)
    base_path = tarball(release, **base) if base is not None else None
    if include or depends or variant != "apt" or base is not None or prepare:
        recipe = (variant, include, depends) + ((os.path.basename(base_path),) if base is not None else ()) + \
            ((prepare,) if prepare else ())
        key = hashlib.sha256(repr(recipe).encode()).hexdigest()[:12]
        name += f"-{key}"
    path = os.path.join(cache, name + ".tar")
    os.makedirs(cache, exist_ok=True)
    os.makedirs(apt_archives(release), exist_ok=True)
    with open(os.path.join(cache, f"{release}-{label}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.isfile(path):
            return path
        # mmdebstrap writes a tarball when the name ends in .tar (otherwise a folder); a name of
        # this process's own, as checkouts that lock the cache otherwise may make the same root.
        partial = os.path.join(cache, f"{name}.partial.{os.getpid()}.tar")
        if base is not None:
            try:
                _add_packages(release, base, include, depends, prepare, partial)
                os.replace(partial, path)
            finally:
                subprocess.run(["rm", "-f", partial], check=False)
            _remove_stale(cache, release, label, path)
            return path
        # dpkg without a sync per file: a root half made is thrown away, never used; the setting
        # leaves with the build, so the root's own dpkg is as Debian's.
        command = ["mmdebstrap", "--quiet", f"--variant={variant}", "--skip=essential/unlink",
                   "--dpkgopt=force-unsafe-io", "--setup-hook=" + _PACKAGES_IN.strip()]
        if prepare:
            command.append("--essential-hook=" + prepare.strip())
        if include:
            command.append("--include=" + ",".join(include))
        if depends:
            command.append("--customize-hook=" + _INSTALL_BUILD_DEPENDS.strip())
        command.append("--customize-hook=" + _PACKAGES_OUT.strip())
        command.append('--customize-hook=rm -f "$1/etc/dpkg/dpkg.cfg.d/99mmdebstrap"')
        proxy = archive_proxy_url()
        if proxy:
            # Downloads through the tests' caching proxy; the setting leaves with the build, as
            # the proxy does with the test run (the tarball is kept for later runs).
            command += [f'--aptopt=Acquire::http::Proxy "{proxy}"',
                        '--customize-hook=rm -f "$1/etc/apt/apt.conf.d/99mmdebstrap"']
        try:
            subprocess.run([*command, release, partial], check=True, timeout=1200, stdin=subprocess.DEVNULL,
                           env=dict(os.environ, LPTPANEL_BUILD_DEPENDS=depends,
                                    LPTPANEL_PACKAGES=apt_archives(release)))
            os.replace(partial, path)
        finally:
            subprocess.run(["rm", "-rf", "--one-file-system", partial], check=False)
        if name != f"{release}-{label}":
            _remove_stale(cache, release, label, path)
    return path


def _remove_stale(cache, release, label, path):
    """Removes the label's tarballs of other keys: not another label's that begins with this one
    (system-lptctl is not system's)."""
    for stale in glob.glob(os.path.join(cache, f"{release}-{label}-*.tar")):
        if stale != path and re.fullmatch(f"{re.escape(release)}-{re.escape(label)}-[0-9a-f]{{12}}\\.tar",
                                          os.path.basename(stale)):
            os.remove(stale)


def _add_packages(release, base, include, depends, prepare, partial):
    """Writes to partial the root of base, after the script prepare, with the packages include
    and the build dependencies depends installed (no recommends, as mmdebstrap installs them),
    left as mmdebstrap leaves a root: no package lists, no downloads in it."""
    with FreshRoot(release, **base) as root:
        x_sockets_made = not os.path.lexists(root.file("/tmp/.X11-unix"))
        if prepare:
            subprocess.run(["sh", "-ec", prepare, "sh", root.path], check=True, timeout=300, stdin=subprocess.DEVNULL)
        if depends:
            os.makedirs(root.file("/tmp/build-depends/debian"))
            with open(root.file("/tmp/build-depends/debian/control"), "w") as control:
                control.write(f"Source: build-depends\nBuild-Depends: {depends}\n")
        # dpkg without a sync per file, as in mmdebstrap's roots (tarball).
        apt = "apt-get -y -q --no-install-recommends -o DPkg::Options::=--force-unsafe-io"
        try:
            root.run(["sh", "-ec", f"apt-get update -q\n"
                      f"[ $# -eq 0 ] || {apt} install \"$@\"\n"
                      f"[ ! -d /tmp/build-depends ] || {apt} build-dep /tmp/build-depends\n"
                      "rm -rf /tmp/build-depends /var/lib/apt/lists/* /var/cache/apt/*.bin", "sh", *include],
                     timeout=1200, env={"DEBIAN_FRONTEND": "noninteractive"})
        except AssertionError as failure:
            raise subprocess.SubprocessError(f"adding {' '.join(include) or depends} to {root.tarball}: {failure}") \
                from None
        # The mount point for the X sockets that the run made is no part of the root: a folder of
        # root's there keeps X servers of the root's users from making their sockets.
        x_sockets = root.file("/tmp/.X11-unix")
        if x_sockets_made and os.path.isdir(x_sockets) and not os.listdir(x_sockets):
            os.rmdir(x_sockets)
        # The root folder is the tarball's "./": a system's /, not mkdtemp's private folder.
        os.chmod(root.path, 0o755)
        subprocess.run(["tar", "-c", "-f", partial, "--numeric-owner", "-C", root.path, "."], check=True,
                       timeout=600, stdin=subprocess.DEVNULL)


class FreshRoot:
    def __init__(self, release="bookworm", **kind):
        """A root unpacked from tarball(release, **kind)."""
        self.release = release
        self.tarball = tarball(release, **kind)
        self.path = tempfile.mkdtemp(prefix=f"lptpanel-{release}-root-")
        self.archive = None
        try:
            self._unpack()
        except BaseException:
            self.remove()
            raise

    def _unpack(self):
        subprocess.run(["tar", "-xf", self.tarball, "-C", self.path], check=True, timeout=300)
        # The name service as the host has it; the tarball keeps none.
        shutil.copyfile("/etc/resolv.conf", os.path.join(self.path, "etc/resolv.conf"))
        # The root's apt archive: the release's packages, as hard links (so it lies beside them).
        shared = apt_archives(self.release)
        os.makedirs(shared, exist_ok=True)
        self.archive = tempfile.mkdtemp(prefix=f".root-{os.path.basename(self.path)}-", dir=CACHE)
        os.chmod(self.archive, 0o755)
        for name in os.listdir(shared):
            if name.endswith(".deb"):
                os.link(os.path.join(shared, name), os.path.join(self.archive, name))
        # apt downloads as its own user, _apt of the root.
        partial = os.path.join(self.archive, "partial")
        os.makedirs(partial)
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
        if self.archive:
            keep_packages(self.archive, self.release)
            shutil.rmtree(self.archive, ignore_errors=True)
            self.archive = None

    def file(self, path):
        """The host path of a path inside the root."""
        return os.path.join(self.path, path.lstrip("/"))

    def popen(self, command, env=None, shown_at=None, **kwargs):
        """Starts command (a list) chrooted in the root, with BASE_ENV plus env, in a process
        group of its own (see kill). shown_at (folder, path), both of the root: the command sees
        that folder at that path, over what is there, and nothing else does."""
        proxy = {"http_proxy": archive_proxy_url()} if archive_proxy_url() else {}
        shown = {"LPTPANEL_SHOWN_FOLDER": shown_at[0].lstrip("/"),
                 "LPTPANEL_SHOWN_AT": shown_at[1].lstrip("/")} if shown_at else {}
        environment = dict(BASE_ENV, **proxy, **(env or {}), **shown, LPTPANEL_APT_ARCHIVES=self.archive,
                           LPTPANEL_X_SOCKETS="1")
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
