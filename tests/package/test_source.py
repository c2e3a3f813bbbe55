"""The source package that scripts/package makes from debian/ and the checkout: its version is
the project's, it unpacks to the checkout's files, and neither it nor the metainfo names an
internet address the project does not have. And the source build's hardening."""
import filecmp
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checkout import source_files  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hardening import assert_hardened  # noqa: E402
from inputs import require  # noqa: E402

DIST = os.environ["LPTPANEL_DIST"]
VERSION = os.environ["LPTPANEL_VERSION"]
SOURCE = os.environ["LPTPANEL_SOURCE"]
BUILT = os.environ["LPTPANEL_BUILT"]
# Before any root or tool: what the test reads is there.
require(os.path.join(DIST, "lptpanel_*.dsc"), os.path.join(DIST, "lptpanel_*.orig.tar.xz"))


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def changelog(field):
    return run("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"), "-S", field).stdout.strip()


class SourcePackage(unittest.TestCase):
    def test_changelog_version_is_the_projects(self):
        version = changelog("Version")
        self.assertRegex(version, r"^[0-9.]+-[0-9]+$")
        self.assertEqual(version.rsplit("-", 1)[0], VERSION)

    def test_unpacks_to_the_checkout(self):
        version = changelog("Version")
        dsc = os.path.join(DIST, f"lptpanel_{version}.dsc")
        with open(dsc) as file:
            fields = file.read()
        self.assertRegex(fields, rf"(?m)^Version: {re.escape(version)}$")
        self.assertRegex(fields, r"(?m)^Format: 3\.0 \(quilt\)$")
        listed = sorted(re.findall(r"(?m)^ [0-9a-f]{32} \d+ (\S+)$", fields))
        self.assertEqual(listed, [f"lptpanel_{version}.debian.tar.xz", f"lptpanel_{VERSION}.orig.tar.xz"])
        with tempfile.TemporaryDirectory() as folder:
            tree = os.path.join(folder, "tree")
            result = run("dpkg-source", "-x", dsc, tree)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            unpacked = sorted(os.path.relpath(os.path.join(where, name), tree)
                              for where, _, names in os.walk(tree) for name in names
                              if not os.path.relpath(where, tree).startswith(".pc"))
            expected = source_files(SOURCE)
            self.assertEqual(unpacked, expected)
            different = [name for name in expected
                         if not filecmp.cmp(os.path.join(tree, name), os.path.join(SOURCE, name), shallow=False)]
            self.assertEqual(different, [])

    def test_no_made_up_addresses(self):
        """The project has no web site: no homepage, no screenshot or contact address."""
        texts = ["debian/control", "debian/copyright", "debian/changelog", "data/org.lptpanel.lptpanel.metainfo.xml.in",
                 "data/org.lptpanel.lptpanel.desktop", "data/lptpanel.1.in"]
        for name in texts:
            with self.subTest(name=name), open(os.path.join(SOURCE, name)) as file:
                text = file.read()
                urls = set(re.findall(r"https?://[^\s<>\"]+", text))
                self.assertLessEqual(urls, {"https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"})
                self.assertNotIn("lptpanel.org", text)
        with open(os.path.join(SOURCE, "debian/control")) as file:
            self.assertNotRegex(file.read(), r"(?m)^(Homepage|Vcs-\w+):")


class SourceBuild(unittest.TestCase):
    def test_hardening_of_the_source_build(self):
        def run_here(command):
            result = run(*command)
            return result.returncode, result.stdout, result.stderr
        assert_hardened(self, run_here, BUILT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
