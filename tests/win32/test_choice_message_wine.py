"""The Win32 binding's offer of other ports under Wine (choice_offer.exe calls it as the panel
would): with the kernel's most ports, 16, the dialog lies within the screen; Enter takes the
first choice, Tab and Enter another; Escape ends the program with status 1 and the message on
standard error.

Run:  python3 test_choice_message_wine.py Choice_Message
Needs LPTPANEL_CHOICE_OFFER (tests/win32/choice_offer.cpp)."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_lptpanel_wine  # noqa: E402  (puts tests/support on the path)

CHOICE_OFFER = os.environ["LPTPANEL_CHOICE_OFFER"]
SCREEN = (1024, 768)  # XServer's


class Choice_Message(test_lptpanel_wine.Wine_Test):
    def offer(self, count, *keys):
        """The dialog of count choices, keys typed into it: (status, stdout, stderr, its geometry)."""
        self.session.resume()
        process = subprocess.Popen(["wine", CHOICE_OFFER, str(count)], env=self.session.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        dialog = self.x.wait_for_window("lptpanel")
        geometry = self.x.geometry(dialog)
        self.x.key(dialog, *keys)
        stdout, stderr = process.communicate(timeout=30)
        return process.returncode, stdout.decode().replace("\r\n", "\n"), stderr.decode(errors="replace"), geometry

    def test_keys_take_a_choice_or_end(self):
        # (name, ports, keys, status, stdout)
        cases = [
            ("Enter takes the first", 2, ["Return"], 0, "0\n"),
            ("Tab to the sixth of 16", 16, ["Tab"] * 5 + ["Return"], 0, "5\n"),
            ("Tab to the last of 16", 16, ["Tab"] * 15 + ["Return"], 0, "15\n"),
            ("Escape closes", 16, ["Escape"], 1, ""),
        ]
        for name, count, keys, status, stdout in self.cases(cases):
            got_status, got_stdout, stderr, (x, y, width, height) = self.offer(count, *keys)
            self.assertEqual((got_status, got_stdout), (status, stdout), stderr)
            self.assertTrue(x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1],
                            f"{width}x{height} at {x},{y} on {SCREEN}")
            if status:
                self.assertIn("lptpanel: No parallel port at 888 (0x378): This machine has parallel ports at "
                              "other addresses. - parport0 at 57344 (0xE000): lptpanel --port 0xE000", stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
