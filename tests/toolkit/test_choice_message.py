"""Runs the offer-of-ports test (choice_message_test, given as the argument) on an Xvfb of its own
at 1024 x 768, the smallest screen of today, in a fixed locale."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xserver import XServer  # noqa: E402

with XServer(1024, 768) as x:
    env = dict(x.env, LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="C.UTF-8")
    sys.exit(subprocess.run([sys.argv[1]], env=env, stdin=subprocess.DEVNULL, timeout=120).returncode)
