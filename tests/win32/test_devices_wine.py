"""lptpanel.exe under Wine never writes where another device is: --port's and lptpanel.ini's
address is checked before the first write. Wine lists no device's resources, so the real
program refuses the ranges that always belong to other hardware; the test build's program
(lptpanel-seams.exe) takes a made-up device list, which refuses another device's address by
its name and lets a listed parallel port's through.

Run one group:  python3 test_devices_wine.py Reserved_Ranges|Device_List
Needs LPTPANEL_SEAMS_EXE besides what test_lptpanel_wine.py needs."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_lptpanel_wine  # noqa: E402  (puts tests/support on the path)
import wine  # noqa: E402

FIND = "A card's address is in the Device Manager: the port's Properties, Resources, the first I/O range."
NOTHING_LISTED = "Windows lists no device's resources here, so no other address can be checked."
BOARD = "0x000 to 0x0FF belong to the board's own controllers, the keyboard's among them"
LEGACY = "below 0x400 are the IDE, floppy, serial and VGA ports; a parallel port there is at 0x278, 0x378 or 0x3BC"
PCI = "0xCF8 to 0xCFF are the PCI configuration ports"
MADE_UP = ("PS/2 Keyboard\tother\t0x60-0x60 0x64-0x64\n"
           "ECP Printer Port (LPT1)\tparallel\t0x378-0x37F 0x778-0x77A\n"
           "Communications Port (COM1)\tother\t0x3F8-0x3FF\n"
           "PCI Parallel Port (LPT3)\tparallel\t0xE010-0xE017\n"
           "PCI bus\tother\t0xE000-0xEFFF\n"
           "Relay\x1b[31m card\tother\t0x300-0x30F\n")
PORTS = "The parallel ports Windows lists: ECP Printer Port (LPT1) at 0x378, PCI Parallel Port (LPT3) at 0xE010."


class Checked(test_lptpanel_wine.Wine_Test):
    exe_variable = "LPTPANEL_EXE"
    message_box = test_lptpanel_wine.Port_Settings.message_box

    def start(self, **options):
        # The program of this group in place of lptpanel.exe.
        original = test_lptpanel_wine.LPTPANEL_EXE
        test_lptpanel_wine.LPTPANEL_EXE = os.environ[self.exe_variable]
        try:
            return super().start(**options)
        finally:
            test_lptpanel_wine.LPTPANEL_EXE = original

    def refused(self, rows, extra_env=None):
        for _, options, problem in self.cases(rows):
            status, calls, errors = self.message_box(dict(options, extra_env=extra_env))
            self.assertEqual((status, calls), (2, []), "status 2 and no write")
            ini = wine.windows_path(os.path.join(self.folder, "program", "lptpanel.ini"))
            self.assertEqual(errors, f"lptpanel: {problem.format(ini=ini)}\n")

    def taken(self, rows, extra_env=None):
        for _, options, address in self.cases(rows):
            panel, window = self.start_panel(address=address, extra_env=extra_env, **options)
            self.close_and_expect_no_write(panel, window)


class Reserved_Ranges(Checked):
    def test_other_hardware_is_refused(self):
        def reserved(value, why):
            return f"--port {value} is no parallel port's address ({why}): nothing is written there. " \
                   f"{NOTHING_LISTED} {FIND}"
        self.refused([
            ("the keyboard controller", dict(arguments=["--port", "100"]), reserved("0x64", BOARD)),
            ("the first address", dict(arguments=["--port=1"]), reserved("0x1", BOARD)),
            ("the board's last", dict(arguments=["--port", "0xFF"]), reserved("0xFF", BOARD)),
            ("COM1", dict(arguments=["--port", "0x3F8"]), reserved("0x3F8", LEGACY)),
            ("just below 0x400", dict(arguments=["--port", "0x3FF"]), reserved("0x3FF", LEGACY)),
            ("PCI configuration's first", dict(arguments=["--port", "0xCF8"]), reserved("0xCF8", PCI)),
            ("PCI configuration's last", dict(arguments=["--port", "0xCFF"]), reserved("0xCFF", PCI)),
            ("in lptpanel.ini", dict(ini="[lptpanel]\nport=0x64\n"),
             "{ini}: port 0x64 is no parallel port's address (" + BOARD + "): nothing is written there. "
             + NOTHING_LISTED + " " + FIND),
        ])

    def test_the_classic_bases_and_above_are_taken(self):
        self.taken([("0x3BC", dict(arguments=["--port", "0x3BC"]), 0x3BC),
                    ("0x400", dict(arguments=["--port", "0x400"]), 0x400),
                    ("0xCF7", dict(ini="[lptpanel]\nport=0xCF7\n"), 0xCF7),
                    ("0xD00", dict(arguments=["--port", "0xD00"]), 0xD00)])


class Device_List(Checked):
    exe_variable = "LPTPANEL_SEAMS_EXE"

    def made_up(self):
        """The made-up list, in a folder that outlives each case's run."""
        return wine.made_up_devices_env(MADE_UP, self.addClassCleanup)

    def test_another_device_is_refused_by_name(self):
        def belongs(value, device):
            return f"--port {value} belongs to {device}, which is not a parallel port: nothing is written " \
                   f"there. {PORTS} {FIND}"
        self.refused([
            ("the keyboard", dict(arguments=["--port", "0x64"]), belongs("0x64", "PS/2 Keyboard")),
            ("COM1's last", dict(arguments=["--port", "0x3FF"]), belongs("0x3FF", "Communications Port (COM1)")),
            ("a device name as values are shown", dict(arguments=["--port", "0x300"]),
             belongs("0x300", "Relay\\x1B[31m card")),
            ("a bridge's range, no port in it", dict(arguments=["--port", "0xE020"]), belongs("0xE020", "PCI bus")),
        ], self.made_up())

    def test_a_listed_parallel_port_is_taken(self):
        self.taken([("LPT1", dict(arguments=["--port", "0x378"]), 0x378),
                    ("a card inside a bridge's range", dict(ini="[lptpanel]\nport=0xE010\n"), 0xE010)],
                   self.made_up())


del Checked

if __name__ == "__main__":
    unittest.main(verbosity=2)
