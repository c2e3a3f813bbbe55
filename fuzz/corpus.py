"""Writes each harness's starting corpus, taken from the tests' own cases, into FOLDER/<harness>/.

  python3 fuzz/corpus.py FOLDER
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import settings_table  # noqa: E402

# Larger inputs only slow the fuzzer down; a short one of each kind covers the same code.
MAX_INPUT = 4096

ADDRESSES = ["0x278", "632", "0xE010", "57360", "0X3bc", "888", "65535", "0xFFFF", "0x10000", "70000", "0",
             "0x0", "", "0x", "-1", "+5", " 632", "lpt1", "/dev/parport1", "/dev/ttyS0", "0x278,0x378", "@Invalid()",
             "0" * 40 + "278"]

COMMAND_LINES = [[], ["--port", "0x278"], ["--port=0xE010"], ["--port", "/dev/parport1"], ["--port=/dev/zero"],
                 ["--simulate"], ["--help"], ["-h"], ["--version"], ["--port"], ["--port="], ["--port", "0x278", "0x378"],
                 ["--port", "x", "--simulate"], ["--simulate", "--port=1"], ["--portx"], ["-x"], ["--help", "--version"]]

LPTCTL_COMMANDS = [["set", "0x0F"], ["set", "2=0", "9=1", "1=0", "17=1"], ["set", "10=0"], ["set", "18=1"],
                   ["get"], ["get", "data", "status", "control", "11"], ["pulse", "1", "1.5ms"], ["pulse", "0", "0s"],
                   ["watch", "10", "--count", "3", "--timeout", "2s", "--interval", "500us"], ["watch", "2"],
                   ["list"], ["pulse", "255", "86400s"], ["set", "3=1", "3=0"], ["frob"]]

# (the choice byte: 0 the panel's own, 1 an address, 2 the first entry's node, 3 another device;
#  0x10 takes the first port offered), then name, base-addr, ..., and devices/active
PROC_TREES = [
    (0x00, ["parport0", "888\t1912\n"]),
    (0x10, ["parport0", "632\t1656\n", "parport1", "57360\t57364\n"]),
    (0x00, ["parport0", "632\t1656\n", "parport1", "57360\t57364\n", "parport2", "junk\n"]),
    (0x01, ["parport0", "632\t1656\n", "none\n"]),
    (0x02, ["parport1", "956\t1980\n", "lptpanel\n"]),
    (0x03, ["parport0", "888\t1912\n"]),
    (0x10, ["parport0", "632\t1656\n", "parport1", "956\t1980\n", "parport2", "888\t1912\n", "ppdev_holder\n"]),
    (0x00, []),
    (0x00, ["parport10", "888\n", "parport9", " 632 1656"]),
]


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as file:
        file.write(data)


def main(target):
    for _, data, _ in settings_table.ROWS:
        if len(data) <= MAX_INPUT:
            write(os.path.join(target, "settings_file"), b"\x02\x78" + data)
    for address in ADDRESSES:
        write(os.path.join(target, "port_address"), address.encode())
    for line in COMMAND_LINES:
        write(os.path.join(target, "command_line"), "\0".join(line).encode())
    for line in LPTCTL_COMMANDS:
        write(os.path.join(target, "lptctl_command"), "\0".join(line).encode())
    for choice, parts in PROC_TREES:
        write(os.path.join(target, "proc_readers"), bytes([choice]) + "\0".join(parts).encode())


if __name__ == "__main__":
    main(sys.argv[1])
