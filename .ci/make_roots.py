#!/usr/bin/env python3
"""Makes the cached Debian roots that the package build and the package and system tests ask
for. The tests' fixtures make each one (tests/CMakeLists.txt), so that ctest makes them while
it runs other tests, and the tests that need a root wait for it alone:
    make_roots.py RELEASE KIND...     (KIND: sbuild, check, system, fresh, server)
    make_roots.py                     (every root of every release, side by side by release)
Each root is what its user asks fresh_root for (the same recipe, from debian_tools, so the
same tarball); one already in the cache is left as it is."""
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import fresh_root  # noqa: E402
from debian_tools import CHECK_ROOT, FRESH_MACHINE, SBUILD_ROOT  # noqa: E402
from guest_host import download_cache  # noqa: E402
from run_system_test import desktop_root, server_root  # noqa: E402


def kinds():
    """The roots by kind: (what for, fresh_root.tarball's arguments but the release).
    autopkgtest's root is not among them: it follows from the built package, so its test makes it."""
    return {
        "sbuild": ("the package build (packaging/build-deb, sbuild)", SBUILD_ROOT),
        "check": ("the package's validators (tests/package/test_deb.py)", CHECK_ROOT),
        "system": ("the booted system (tests/system), the server's with X",
                   desktop_root(download_cache("LPTPANEL_SYSTEM_CACHE", "lptpanel-system"))),
        "fresh": ("the fresh machines and piuparts (tests/package)", FRESH_MACHINE),
        "server": ("lptctl's booted system without a desktop (tests/system)",
                   server_root(download_cache("LPTPANEL_SYSTEM_CACHE", "lptpanel-system"))),
    }


def packages_kept(release):
    try:
        return sum(name.endswith(".deb") for name in os.listdir(fresh_root.apt_archives(release)))
    except FileNotFoundError:
        return 0


def make(release, lane, failures):
    for purpose, kind in lane:
        began = time.monotonic()
        kept = packages_kept(release)
        try:
            path = fresh_root.tarball(release, **kind)
        except (subprocess.SubprocessError, OSError) as failure:
            failures.append(f"{release}, for {purpose}: {failure}")
            print(f"make_roots: {release} for {purpose}: FAILED: {failure}", flush=True)
            continue
        print(f"make_roots: {release} for {purpose}: {path} ({os.path.getsize(path) // 1000000} MB, "
              f"{time.monotonic() - began:.0f} s; the release's archive holds {packages_kept(release)} "
              f"packages, {kept} before)", flush=True)


def main():
    known = kinds()
    if len(sys.argv) == 1:
        releases, wanted = list(fresh_root.RELEASES), list(known)
    else:
        releases, wanted = sys.argv[1:2], sys.argv[2:]
    unknown = [release for release in releases if release not in fresh_root.RELEASES]
    unknown += [kind for kind in wanted if kind not in known]
    if unknown or not wanted:
        sys.exit(f"make_roots: unknown {' '.join(unknown) or 'call'} (usage: make_roots.py [RELEASE KIND...]; "
                 f"releases {' '.join(fresh_root.RELEASES)}, kinds {' '.join(known)})")
    failures = []
    threads = [threading.Thread(target=make, args=(release, [known[kind] for kind in wanted], failures))
               for release in releases]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        sys.exit("make_roots: failed:\n  " + "\n  ".join(failures))


if __name__ == "__main__":
    main()
