"""Warnings are errors wherever CI is set: in a fresh build folder and in one configured before
without it, whose cache says LPTPANEL_WERROR=OFF."""
import json
import os
import subprocess
import tempfile
import unittest

SOURCE = os.environ["LPTPANEL_SOURCE"]
CMAKE = os.environ.get("CMAKE", "cmake")


def configure(build_dir, ci, *options):
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    if ci is not None:
        env["CI"] = ci
    subprocess.run([CMAKE, "-S", SOURCE, "-B", build_dir, "-G", "Ninja", "-DLPTPANEL_TESTS=OFF",
                    "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *options],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(build_dir, "compile_commands.json")) as commands:
        entries = json.load(commands)
    assert entries, "no compile commands"
    with_werror = {"-Werror" in entry["command"].split() for entry in entries}
    assert len(with_werror) == 1, "-Werror on some files only"
    return with_werror.pop()


class Werror(unittest.TestCase):
    def test_ci_holds_in_every_configure(self):
        # (CI at each configure of one build folder, in turn; -Werror expected after each)
        cases = [
            ("fresh, no CI", [(None, False)]),
            ("fresh, CI=false", [("false", False)]),
            ("fresh, CI=true", [("true", True)]),
            ("configured without CI, then CI=true", [(None, False), ("true", True)]),
            ("configured with -DLPTPANEL_WERROR=OFF, then CI=1", [(None, False, "-DLPTPANEL_WERROR=OFF"), ("1", True)]),
            ("-DLPTPANEL_WERROR=ON without CI", [(None, True, "-DLPTPANEL_WERROR=ON")]),
        ]
        for name, steps in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as build_dir:
                for ci, expected, *options in steps:
                    self.assertEqual(configure(build_dir, ci, *options), expected, f"CI={ci!r} {options}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
