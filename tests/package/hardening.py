"""What hardening-check says of a binary, against what a binary of the release in front of it
can have."""
import re

# Each feature's verdict: "yes", or "unknown" where the binary has nothing the feature would
# change (no large stack frames for stack clash protection, say).
EXPECTED = {
    "Position Independent Executable": "yes",
    "Stack protected": "yes",
    "Fortify Source functions": "yes",
    "Read-only relocations": "yes",
    "Immediate binding": "yes",
    "Stack clash protection": ("yes", "unknown"),
    # The linker marks a binary as built for control-flow enforcement only when every object
    # in it is marked; see assert_hardened.
    "Control flow integrity": None,
    # Arm's -mbranch-protection: no amd64 binary has it.
    "Branch Protection": "no",
}


def assert_hardened(test, run, binary, landing_pads=True):
    """run(command) gives (status, stdout, stderr) of a command on the system whose tools
    judge binary (hardening-check, readelf, objdump, the C library's start files)."""
    status, out, err = run(["hardening-check", binary])
    verdicts = dict(re.findall(r"(?m)^ (\S.*?): (\w+)", out))
    test.assertLessEqual(set(verdicts), set(EXPECTED), out + err)
    for feature in ["Position Independent Executable", "Stack protected", "Fortify Source functions",
                    "Read-only relocations", "Immediate binding", "Control flow integrity"]:
        test.assertIn(feature, verdicts, out + err)
    # Control-flow protection is marked in a binary only if the C library's start files are
    # marked too; where this system's are not, none of its binaries is, and the code's own
    # functions show the protection by their endbr64 landing pads.
    _, notes, _ = run(["readelf", "-n", "/usr/lib/x86_64-linux-gnu/Scrt1.o"])
    marked = "IBT" in notes
    if landing_pads:
        _, code, _ = run(["objdump", "-d", "--no-show-raw-insn", binary])
        test.assertGreater(code.count("endbr64"), 100, "no -fcf-protection")
    expected = dict(EXPECTED, **{"Control flow integrity": "yes" if marked else "no"})
    for feature, verdict in verdicts.items():
        with test.subTest(feature=feature):
            allowed = expected[feature] if isinstance(expected[feature], tuple) else (expected[feature],)
            test.assertIn(verdict, allowed, out)
    test.assertEqual(status, 1 if "no" in verdicts.values() else 0, out + err)
