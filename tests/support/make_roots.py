#!/usr/bin/env python3
"""Makes the cached Debian roots that the package build and the package and system tests will
ask for, so that a test run can make them while it builds and tests other things:
    make_roots.py [RELEASE...]        (default: every release)
Each root is what its user asks fresh_root for (the same recipe, from debian_tools, so the
same tarball); one already in the cache is left as it is. The releases are made side by side,
each in two lanes (see lanes)."""
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))
import fresh_root  # noqa: E402
from debian_tools import CHECK_ROOT, FRESH_MACHINE, SBUILD_ROOT  # noqa: E402
from guest_host import download_cache  # noqa: E402
from run_system_test import GUEST_PACKAGES  # noqa: E402


def lanes():
    """The roots to make, each lane one after the other, the lanes side by side: (what for,
    fresh_root.tarball's arguments but the release). sbuild's comes first, as the package build
    waits for it; the booted system's, the largest, starts beside it, so that it is there when
    the package's tests are. autopkgtest's root is not among them: it follows from the built
    package."""
    return [
        [("the package build (packaging/build-deb, sbuild)", SBUILD_ROOT),
         ("the package's validators (tests/package/test_deb.py)", CHECK_ROOT)],
        [("the booted system (tests/system)",
          dict(label="system", include=GUEST_PACKAGES,
               cache=download_cache("LPTPANEL_SYSTEM_CACHE", "lptpanel-system"))),
         ("the fresh machines and piuparts (tests/package)", FRESH_MACHINE)],
    ]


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
    releases = sys.argv[1:] or list(fresh_root.RELEASES)
    unknown = [release for release in releases if release not in fresh_root.RELEASES]
    if unknown:
        sys.exit(f"make_roots: unknown release {' '.join(unknown)} (known: {' '.join(fresh_root.RELEASES)})")
    failures = []
    threads = [threading.Thread(target=make, args=(release, lane, failures))
               for release in releases for lane in lanes()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        sys.exit("make_roots: failed:\n  " + "\n  ".join(failures))


if __name__ == "__main__":
    main()
