"""lptpanel.exe's icon: every size Windows asks for in the program's resources, and under Wine
the window carries it (title bar, taskbar, Alt+Tab take it from the window class).

Run one group:  python3 test_icon.py Icon_Resources|Window_Icon
Window_Icon needs what test_lptpanel_wine.py needs."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_lptpanel_wine import Wine_Test  # noqa: E402

LPTPANEL_EXE = os.environ["LPTPANEL_EXE"]

# 100 % to 200 % scaling: small icons 16-32, large 32-64, Explorer's big views 256.
SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


def program_icon():
    """The bytes of the program's first icon group, as an .ico file (wrestool)."""
    listing = subprocess.run(["wrestool", "--list", "--type=14", LPTPANEL_EXE], check=True, capture_output=True,
                             text=True).stdout
    names = [line.split("--name=")[1].split()[0] for line in listing.splitlines() if "--name=" in line]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "icon.ico")
        subprocess.run(["wrestool", "--extract", "--type=14", "--name=1", "--output", path, LPTPANEL_EXE],
                       check=True, capture_output=True)
        with open(path, "rb") as file:
            return names, file.read()


def icon_images(data):
    """{size: image bytes} from an .ico file's directory."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, "an icon, not a cursor"
    images = {}
    for index in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        assert width == height
        images[width or 256] = data[offset:offset + size]
    return images


def argb_rows(bitmap):
    """A 32-bit icon bitmap (BITMAPINFOHEADER, bottom-up BGRA, then its mask) as ARGB values, top row first."""
    header_size, width, double_height, _, bits = struct.unpack_from("<IiiHH", bitmap, 0)
    height = double_height // 2
    assert bits == 32, f"{bits} bits per pixel"
    pixels = struct.unpack_from(f"<{width * height}I", bitmap, header_size)  # BGRA little-endian = ARGB
    return [list(pixels[(height - 1 - row) * width:(height - row) * width]) for row in range(height)]


class Icon_Resources(unittest.TestCase):
    def test_the_program_icon_has_every_size(self):
        names, data = program_icon()
        self.assertEqual(min(names, key=int), "1", "icon group 1 is the program's, the one Explorer shows")
        images = icon_images(data)
        self.assertEqual(sorted(images), SIZES)
        for size, image in images.items():
            with self.subTest(size=size):
                if size == 256:
                    # PNG, as Windows Vista on reads it; XP uses the smaller bitmaps.
                    self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(struct.unpack_from(">II", image, 16), (256, 256))
                else:
                    rows = argb_rows(image)
                    self.assertEqual((len(rows), len(rows[0])), (size, size))
                    opaque = sum(1 for row in rows for pixel in row if pixel >> 24 == 0xFF)
                    # The connector fills about half of the square; an empty render would have none.
                    self.assertGreater(opaque, size * size // 4, "drawn, with transparency around it")
                    self.assertLess(opaque, size * size, "transparent around the connector")


def window_icons(x, window):
    """{size: ARGB rows} from the window's _NET_WM_ICON, which the window manager shows."""
    from Xlib import Xatom, display
    connection = display.Display(x.display)
    try:
        target = connection.create_resource_object("window", window)
        prop = target.get_full_property(connection.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
        values = list(prop.value) if prop else []
    finally:
        connection.close()
    icons, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        pixels = values[at + 2:at + 2 + width * height]
        icons[width] = [pixels[row * width:(row + 1) * width] for row in range(height)]
        at += 2 + width * height
    return icons


class Window_Icon(Wine_Test):
    def test_the_window_shows_the_program_icon(self):
        """At 96 DPI the class's big icon is 32 px and its small one 16 px, both the program's own."""
        images = icon_images(program_icon()[1])
        panel, window = self.start_panel()
        icons = window_icons(self.x, window)
        for size in (32, 16):
            with self.subTest(size=size):
                self.assertIn(size, icons, f"sizes on the window: {sorted(icons)}")
                self.assertEqual(icons[size], argb_rows(images[size]), "the program's own image")
        self.close_and_expect_no_write(panel, window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
