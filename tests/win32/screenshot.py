"""Takes the picture of the panel under Wine for the README: boxes 1, 3 and 8 checked, the
focus on "Alle - Ein". Wine on a bare X server draws no frame, so it is the client area.

  python3 tests/win32/screenshot.py build/win32/lptpanel.exe build/win32/tests/win32/libraries/out32 docs/lptpanel-wine.png
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402  (puts tests/support on the path)
from layout import centre  # noqa: E402
from xserver import XServer  # noqa: E402


def main(exe, library_folder, output):
    folder = tempfile.mkdtemp(prefix="lptpanel-screenshot-")
    try:
        shutil.copyfile(exe, os.path.join(folder, "lptpanel.exe"))
        shutil.copyfile(os.path.join(library_folder, "inpout32.dll"), os.path.join(folder, "inpout32.dll"))
        with XServer() as x:
            session = wine.Session(x)
            try:
                panel = wine.Panel(session, os.path.join(folder, "lptpanel.exe"), folder, os.path.join(folder, "log"))
                panel.read_writes(1)
                window = x.wait_for_window("Form1")
                for k in (1, 3, 8):
                    x.click(window, *centre(f"box{k}"))
                    panel.read_writes(8)
                x.key(window, "Tab")
                x.xdotool("mousemove", "--window", window, 200, 100)
                x.xdotool("sleep", "0.3")
                x.screenshot(os.path.abspath(output), window)
                x.close_window(window)
                panel.finish()
            finally:
                session.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(*sys.argv[1:4])
