"""lptctl.exe through a running lptpanel.exe under Wine: the panel with the test port library,
lptctl.exe run beside it in the same Wine session, the library's log the port's trace.

Run:  python3 test_panel_service_wine.py Panel_Service|Panel_List
Needs LPTPANEL_EXE, LPTCTL_EXE and LPTPANEL_TEST_LIBRARIES; Panel_List also LPTCTL_SEAMS_EXE
(lptctl.exe with a made-up device list, tests/win32/made_up_devices.cpp)."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402  (puts tests/support on the path)
from layout import centre  # noqa: E402
from test_lptpanel_wine import Wine_Test  # noqa: E402
from test_panel_access_wine import ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, Accessibility  # noqa: E402

LPTCTL_EXE = os.environ["LPTCTL_EXE"]
LPTCTL_SEAMS_EXE = os.environ.get("LPTCTL_SEAMS_EXE", "")


class Panel_Service(Wine_Test):
    read_msaa = Accessibility.read_msaa

    def lptctl(self, *arguments, exe_from=LPTCTL_EXE, extra_env=None):
        program = os.path.join(self.folder, "program")
        exe = os.path.join(program, "lptctl.exe")
        os.makedirs(program, exist_ok=True)
        shutil.copyfile(exe_from, exe)
        env = dict(self.session.env, LPTPANEL_TEST_PORT_LOG=wine.windows_path(self.log), **(extra_env or {}))
        done = subprocess.run(["wine", exe, *arguments], cwd=program, env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        return done.returncode, done.stdout.replace("\r\n", "\n"), done.stderr

    def test_scripts_go_through_the_panel(self):
        panel, window = self.start_panel()
        self.assertEqual(self.lptctl("set", "0x0F")[:2], (0, ""))
        self.assertEqual(panel.read_writes(1), [15], "one write of the whole byte")
        # Boxes 5 to 8 (controls 106 to 109) read as checked by assistive software, the others not,
        # where the system reports check states (Wine 8 calls every control a client).
        msaa = self.read_msaa()
        if msaa["106"][2] == ROLE_SYSTEM_CHECKBUTTON:
            self.assertEqual({label for label, row in msaa.items() if row[3] & STATE_SYSTEM_CHECKED},
                             {"106", "107", "108", "109"})
        # The script's state plus box 1, eight times, nothing between.
        self.x.click(window, *centre("box1"))
        self.assertEqual(panel.read_writes(8), [14] * 8)
        self.assertEqual(self.lptctl("pulse", "0xFE", "5ms")[:2], (0, ""))
        self.assertEqual(panel.read_writes(2), [254, 14])
        # The panel's pattern, whatever the library reads back.
        self.assertEqual(self.lptctl("get", "data")[:2], (0, "14\n"))
        self.close_and_expect_no_write(panel, window)

        # The panel gone: lptctl loads the library and writes itself, in the same log.
        self.assertEqual(self.lptctl("set", "3")[:2], (0, ""))
        with open(self.log, encoding="utf-8") as log:
            self.assertEqual([line for line in log.read().splitlines() if line.startswith("Out32")][-1],
                             "Out32 888 3")


PORTS_KEY = r"HKLM\HARDWARE\DEVICEMAP\PARALLEL PORTS"


class Panel_List(Wine_Test):
    """list says which port the running panel holds: the listed port at the panel's address, or
    a line of its own where Windows lists none there (Wine lists no device's resources)."""
    lptctl = Panel_Service.lptctl

    def list_ports(self, **options):
        status, out, errors = self.lptctl("list", **options)
        self.assertEqual((status, errors), (0, ""))
        return out.splitlines()

    def list_in_registry(self, *names):
        """The registry's list of ports, as Windows' parallel port driver makes it. The key is
        Wine's own, volatile as its parent: its values are replaced, the key is kept."""
        self.session.reg("delete", PORTS_KEY, "/va", "/f")
        for index, name in enumerate(names):
            self.session.reg("add", PORTS_KEY, "/v", f"\\Device\\Parallel{index}", "/t", "REG_SZ",
                             "/d", f"\\DosDevices\\{name}", "/f")

    def test_a_port_windows_does_not_list_gets_a_line_of_its_own(self):
        # (name, the registry's ports, the panel's options, the lines)
        cases = [
            ("nothing listed", (), dict(), ["- 888 0x378 lptpanel"]),
            ("names without addresses", ("LPT1", "LPT2"), dict(arguments=["--port", "0xE010"], address=0xE010),
             ["LPT1 - - \\Device\\Parallel0", "LPT2 - - \\Device\\Parallel1", "- 57360 0xE010 lptpanel"]),
        ]
        for _, registry, options, lines in self.cases(cases):
            self.list_in_registry(*registry)
            panel, window = self.start_panel(**options)
            self.assertEqual(self.list_ports(), lines)
            # --no-panel: the system's list alone, as without a panel.
            self.assertEqual(self.lptctl("--no-panel", "list")[:2], (0, "".join(f"{line}\n" for line in lines[:-1])))
            self.close_and_expect_no_write(panel, window)
            self.assertEqual(self.list_ports(), lines[:-1], "the panel gone")

    def test_the_listed_port_at_the_panels_address_is_marked(self):
        # Windows' devices as a machine with a PCIe card lists them: the registry names the ports,
        # the device list gives each its name and I/O ranges.
        devices = ("ECP Printer Port (LPT1)\tparallel\t0x378-0x37F 0x778-0x77A\tLPT1\n"
                   "PCI bus\tother\t0xE000-0xEFFF\n"
                   "PCI Parallel Port (LPT3)\tparallel\t0xE010-0xE017\tLPT3\n")
        self.list_in_registry("LPT1", "LPT3")
        listed = ["LPT1 888 0x378 \\Device\\Parallel0", "LPT3 57360 0xE010 \\Device\\Parallel1"]
        cases = [("no panel", None, None), ("the first port", 888, 0), ("the card", 0xE010, 1)]
        for _, address, marked in self.cases(cases):
            made_up = wine.made_up_devices_env(devices, self.addCleanup)
            panel = None
            if address:
                panel, window = self.start_panel(arguments=["--port", hex(address)], address=address)
            expected = [line + " lptpanel" if index == marked else line for index, line in enumerate(listed)]
            self.assertEqual(self.list_ports(exe_from=LPTCTL_SEAMS_EXE, extra_env=made_up), expected)
            if panel:
                self.close_and_expect_no_write(panel, window)

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
