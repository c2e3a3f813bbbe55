"""Runs a message box test (the binary given as the argument) on an Xvfb of its own at
1024 x 768, the smallest screen of today, in a fixed locale; with --each-language once in each
of the tests' languages."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from language import ENGLISH, LANGUAGES, in_language  # noqa: E402
from xserver import XServer  # noqa: E402

binary = sys.argv[1]
languages = LANGUAGES.values() if "--each-language" in sys.argv[2:] else [ENGLISH]
status = 0
with XServer(1024, 768) as x:
    for language in languages:
        env = in_language(x.env, language)
        status |= subprocess.run([binary], env=env, stdin=subprocess.DEVNULL, timeout=120).returncode
sys.exit(status)
