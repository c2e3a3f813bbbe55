"""A package test's inputs, checked before it makes a root or starts a tool: a missing one ends
the test at once, saying what makes it."""
import glob
import os
import sys


def require(*patterns):
    """Ends the test (status 1) unless each path or glob pattern names a file."""
    missing = [pattern for pattern in patterns if not [path for path in glob.glob(pattern) if os.path.isfile(path)]]
    if missing:
        sys.exit("missing: " + ", ".join(missing) + "\n(scripts/package makes the release files in build/dist; "
                 "ctest --preset package makes them first, as the fixture dist)")
