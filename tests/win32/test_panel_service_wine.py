"""lptctl.exe through a running lptpanel.exe under Wine: the panel with the test port library,
lptctl.exe run beside it in the same Wine session, the library's log the port's trace.

Run:  python3 test_panel_service_wine.py Panel_Service
Needs LPTPANEL_EXE, LPTCTL_EXE and LPTPANEL_TEST_LIBRARIES."""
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


class Panel_Service(Wine_Test):
    read_msaa = Accessibility.read_msaa

    def lptctl(self, *arguments):
        program = os.path.join(self.folder, "program")
        exe = os.path.join(program, "lptctl.exe")
        if not os.path.exists(exe):
            shutil.copyfile(LPTCTL_EXE, exe)
        env = dict(self.session.env, LPTPANEL_TEST_PORT_LOG=wine.windows_path(self.log))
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
