#!/usr/bin/env python3
"""When each test of a ctest run began and ended, and the longest way through the run: from the
last test to end back to the run's start, the setups of the fixtures each waited for, and whether
it began as the setup ended or later, when a slot came free. ctest's own output gives only each
test's seconds.
    ctest ... | test_times.py stamp        each line of ctest's output after its time since the start
    test_times.py report LOG BUILD_DIR     LOG: such stamped output; BUILD_DIR: the build ctest ran in
scripts/test-all stamps the Linux run's log and reports it at the end."""
import json
import re
import subprocess
import sys
import time

STAMP = re.compile(r"^\[ *(\d+(?:\.\d+)?)\] (.*)$")
STARTED = re.compile(r"^\s*Start +\d+: (\S+)")
ENDED = re.compile(r"^\s*\d+/\d+ Test +#\d+: (\S+) \.*\**\s*(.*?)\s+([\d.]+) sec")
SLACK = 3.0   # s between a setup's end and the start of the test it let go, on a busy machine


def stamp():
    began = time.monotonic()
    for line in sys.stdin:
        sys.stdout.write(f"[{time.monotonic() - began:7.1f}] {line}")
        sys.stdout.flush()


def read_log(path):
    """{test: [start, end, status]} from a stamped log (end None: still running, or never ended)."""
    tests = {}
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            stamped = STAMP.match(line)
            if not stamped:
                continue
            at, text = float(stamped.group(1)), stamped.group(2)
            if started := STARTED.match(text):
                tests[started.group(1)] = [at, None, "running"]
            elif ended := ENDED.match(text):
                entry = tests.setdefault(ended.group(1), [at - float(ended.group(3)), None, ""])
                entry[1], entry[2] = at, ended.group(2).strip()
    return tests


def dependencies(build_dir):
    """({test: the tests it waits for}, the fixtures' cleanups): DEPENDS names the setups of the
    fixtures a test needs."""
    shown = subprocess.run(["ctest", "--test-dir", build_dir, "-C", "package", "--show-only=json-v1"],
                           capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL)
    waits, cleanups = {}, set()
    for test in json.loads(shown.stdout)["tests"]:
        properties = {entry["name"]: entry["value"] for entry in test.get("properties", [])}
        waits[test["name"]] = properties.get("DEPENDS", [])
        if properties.get("FIXTURES_CLEANUP"):
            cleanups.add(test["name"])
    return waits, cleanups


def longest_way(tests, waits, cleanups=()):
    """The chain that ends with the last test to end (a fixture's cleanup aside), back through
    the latest of the setups each waited for: each link (test, why it began when it did)."""
    ended = {name: entry for name, entry in tests.items() if entry[1] is not None}
    last = [name for name in ended if name not in cleanups] or list(ended)
    if not last:
        return []
    name = max(last, key=lambda test: ended[test][1])
    chain = []
    while name:
        start = tests[name][0]
        before = [test for test in waits.get(name, []) if test in ended and ended[test][1] <= start + SLACK]
        latest = max(before, key=lambda test: ended[test][1], default=None)
        if latest and start - ended[latest][1] <= SLACK:
            why = f"began as {latest} ended"
        else:
            running = sum(1 for entry in tests.values() if entry[0] < start - SLACK and (entry[1] or 1e9) > start)
            why = "began at the start" if start <= SLACK else f"began as a slot came free ({running} running)"
            if latest:
                why += f", {start - ended[latest][1]:.0f} s after {latest} ended"
        chain.append((name, why))
        name = latest
    return chain


def report(log, build_dir):
    tests = read_log(log)
    print(f"{'began':>7} {'ended':>7} {'s':>6}  test")
    for name, (start, end, status) in sorted(tests.items(), key=lambda item: item[1][0]):
        end_text = f"{end:7.0f} {end - start:6.0f}" if end is not None else f"{'-':>7} {'-':>6}"
        print(f"{start:7.0f} {end_text}  {name}{'' if status.startswith('Passed') else '  ' + status}")
    try:
        waits, cleanups = dependencies(build_dir)
    except (OSError, subprocess.CalledProcessError, ValueError) as failure:
        print(f"(no fixtures read from {build_dir}: {failure})")
        return
    chain = longest_way(tests, waits, cleanups)
    print("The longest way, from the last test to end back to the start:")
    for name, why in chain:
        start, end, _ = tests[name]
        print(f"  {name}: {start:.0f} to {end:.0f} s ({end - start:.0f} s), {why}")


def main():
    if sys.argv[1:2] == ["stamp"] and len(sys.argv) == 2:
        stamp()
    elif sys.argv[1:2] == ["report"] and len(sys.argv) == 4:
        report(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
