"""data.manual-pages on a Debian release's own man and groff (Debian 12's groff 1.22 and 13's
1.23 break lines differently): the pages made here, as the build makes them, read in the
release's check root, which has man-db.
    test_manual_pages_in_root.py RELEASE         (bookworm or trixie)"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(TESTS, "support"))
sys.path.insert(0, os.path.join(TESTS, "..", ".ci"))
sys.path.insert(0, HERE)
from debian_tools import CHECK_ROOT  # noqa: E402
from fresh_root import FreshRoot  # noqa: E402
from test_manual_pages import make_pages  # noqa: E402


def main():
    release = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder, FreshRoot(release, **CHECK_ROOT) as root:
        pages = make_pages(folder)
        os.makedirs(root.file("/tmp/pages"))
        for (page, language), path in pages.items():
            shutil.copy(path, root.file(f"/tmp/pages/{page}.{language}.1"))
        shutil.copytree(os.path.join(TESTS, "data"), root.file("/tmp/tests/data"))
        shutil.copytree(os.path.join(TESTS, "support"), root.file("/tmp/tests/support"))
        # The tests' languages, read beside their module where there is no checkout.
        shutil.copy(os.path.join(TESTS, "..", "po", "LINGUAS"), root.file("/tmp/tests/support/LINGUAS"))
        status, out, err = root.run(["python3", "/tmp/tests/data/test_manual_pages.py", "/tmp/pages"], timeout=300,
                                    check=False)
        sys.stdout.write(out)
        sys.stderr.write(err)
        return status


if __name__ == "__main__":
    sys.exit(main())
