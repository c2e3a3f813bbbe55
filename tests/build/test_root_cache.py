"""The cache of Debian roots (.ci/fresh_root.py) by their names, with a stand-in for mmdebstrap
that writes a file where the root's tarball goes: a root is made once and then taken from the
cache; a changed recipe makes a new one and removes the label's old one, but never a root of
another label that begins with the same word (the panel's booted system is "system", lptctl's
"system-lptctl": the first's change once removed the second, made again inside its test)."""
import os
import shutil
import stat
import sys
import tempfile
import unittest

SOURCE = os.environ["LPTPANEL_SOURCE"]
CACHE = tempfile.mkdtemp(prefix="lptpanel-root-cache-")
os.environ["LPTPANEL_CACHE"] = CACHE
sys.path.insert(0, os.path.join(SOURCE, ".ci"))
import fresh_root  # noqa: E402

# What mmdebstrap was asked for, each call after @@call (its hooks span lines), and its
# tarball: the last argument.
STAND_IN = """#!/bin/sh
for last; do :; done
{ printf '@@call'; printf ' [%s]' "$@"; echo; } >>"$LPTPANEL_TEST_CALLS"
echo root >"$last"
"""


class RootCache(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="lptpanel-root-cache-test-")
        programs = os.path.join(self.folder, "bin")
        os.makedirs(programs)
        stand_in = os.path.join(programs, "mmdebstrap")
        with open(stand_in, "w") as script:
            script.write(STAND_IN)
        os.chmod(stand_in, stat.S_IRWXU)
        self.calls = os.path.join(self.folder, "calls")
        self.saved = dict(os.environ)
        os.environ.update(PATH=programs + os.pathsep + os.environ["PATH"], LPTPANEL_TEST_CALLS=self.calls)
        self.cache = os.path.join(self.folder, "cache")

    def tearDown(self):
        os.environ.clear()
        os.environ.update(self.saved)
        shutil.rmtree(self.folder)

    def called(self):
        try:
            with open(self.calls) as calls:
                return calls.read().split("@@call")[1:]
        except FileNotFoundError:
            return []

    def made(self):
        return len(self.called())

    def test_a_recipe_change_replaces_its_own_label_alone(self):
        lptctl = fresh_root.tarball("trixie", label="system-lptctl", include=["kmod"], cache=self.cache)
        panel = fresh_root.tarball("trixie", label="system", include=["xvfb"], cache=self.cache)
        self.assertEqual(self.made(), 2)
        self.assertEqual(fresh_root.tarball("trixie", label="system", include=["xvfb"], cache=self.cache), panel)
        self.assertEqual(self.made(), 2, "a cached root was made again")
        changed = fresh_root.tarball("trixie", label="system", include=["xvfb", "xdotool"], cache=self.cache)
        self.assertNotEqual(changed, panel)
        self.assertEqual(self.made(), 3)
        self.assertFalse(os.path.exists(panel), "the label's old root stays")
        self.assertTrue(os.path.exists(lptctl), "another label's root was removed")
        self.assertTrue(os.path.exists(changed))

    def test_the_prepare_script_goes_before_the_packages_and_into_the_name(self):
        plain = fresh_root.tarball("bookworm", label="guest", include=["kmod"], cache=self.cache)
        prepared = fresh_root.tarball("bookworm", label="guest", include=["kmod"], prepare="touch \"$1/x\"",
                                      cache=self.cache)
        self.assertNotEqual(plain, prepared)
        last = self.called()[-1]
        self.assertIn('[--essential-hook=touch "$1/x"]', last)
        self.assertLess(last.index("--essential-hook"), last.index("--include=kmod"))

    def test_a_root_made_from_the_fresh_machines_is_not_bootstrapped_again(self):
        """base={} (a fresh machine's root, mmdebstrap's defaults) is a base all the same."""
        added = []

        def add_packages(release, base, include, depends, prepare, partial):
            added.append((release, base, include, depends, prepare))
            with open(partial, "w") as tarball:
                tarball.write("root\n")
        original, fresh_root._add_packages = fresh_root._add_packages, add_packages
        self.addCleanup(setattr, fresh_root, "_add_packages", original)
        built = fresh_root.tarball("trixie", label="sbuild", include=["fakeroot"], depends="cmake", prepare="true",
                                   base={}, cache=self.cache)
        self.assertEqual(self.made(), 1, "mmdebstrap made more than the fresh machine's root")
        self.assertNotIn("--include", self.called()[0])
        self.assertEqual(added, [("trixie", {}, ["fakeroot"], "cmake", "true")])
        self.assertTrue(os.path.isfile(built))
        self.assertTrue(os.path.isfile(os.path.join(fresh_root.CACHE, "trixie-apt.tar")), "no fresh machine's root")


def tearDownModule():
    shutil.rmtree(CACHE)


if __name__ == "__main__":
    unittest.main()
