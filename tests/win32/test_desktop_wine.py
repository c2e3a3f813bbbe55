"""lptpanel.exe under Wine on the desktops users set up: the system's DPI (Wine's LogPixels)
and message font (Wine's WindowMetrics), a change of DPI while the panel runs (WM_DPICHANGED,
as Windows sends it) and of the message font (WM_SETTINGCHANGE), and the colour schemes and styles the boxes are drawn in. What the user sees is read from the
window's pixels on the X server; where the controls are, from Windows itself (dpi_client).

Run one group:  python3 test_desktop_wine.py Fonts_And_Dpi|Focus_Rectangles|Dpi_Change|Font_Change|Whole_Paths|High_Contrast
Needs LPTPANEL_EXE, LPTPANEL_TEST_LIBRARIES and LPTPANEL_DPI_CLIENT (tests/win32/dpi_client.cpp)."""
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine  # noqa: E402  (puts tests/support on the path)
from layout import control_rect, pixels  # noqa: E402
from test_lptpanel_wine import Wine_Test  # noqa: E402

DPI_CLIENT = os.environ["LPTPANEL_DPI_CLIENT"]
ACCESSIBILITY_CLIENT = os.environ.get("LPTPANEL_ACCESSIBILITY_CLIENT", "")
# Wine takes its locale from these: the same one whatever the developer's own.
os.environ.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="C")
CONTROLS = ["ein", "aus"] + [f"box{k}" for k in range(1, 9)]  # in focus order, as the window has them
CAPTIONS = {"ein": "Alle - Ein", "aus": "Alle - Aus"}
DESKTOP = r"HKCU\Control Panel\Desktop"
METRICS = DESKTOP + r"\WindowMetrics"


def logfont(height, face):
    """A LOGFONTW as the registry keeps it (height in pixels at 96 DPI, negative: the character height)."""
    return struct.pack("<5i8B64s", height, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0,
                       face.encode("utf-16-le").ljust(64, b"\0")).hex()


# The message font as Wine has it, and enlarged as a user who wants larger text sets it.
FONTS = {"default": None, "enlarged (Tahoma 12)": logfont(-16, "Tahoma")}


def luminance(colour):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """The contrast ratio of two colours (WCAG 2.1), 1 to 21."""
    lighter, darker = sorted((luminance(a), luminance(b)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


class Picture:
    """The window's client area as the X server has it, pixel by pixel."""

    def __init__(self, xserver, window):
        from Xlib import X, display
        connection = display.Display(xserver.display)
        try:
            target = connection.create_resource_object("window", window)
            geometry = target.get_geometry()
            self.width, self.height = geometry.width, geometry.height
            self.data = target.get_image(0, 0, self.width, self.height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            connection.close()

    def __call__(self, x, y):
        offset = 4 * (y * self.width + x)  # 24-bit depth: B, G, R and a pad byte
        blue, green, red = self.data[offset:offset + 3]
        return red, green, blue

    def region(self, rect):
        x, y, width, height = rect
        return {(i, j): self(x + i, y + j) for j in range(height) for i in range(width)}


def caption_ink(picture, rect):
    """(left frame, right frame, ink left, ink right, ink top, ink bottom) in a push button at
    rect: the frame found from the edges along the row and column through the middle, the ink as
    the pixels inside it that stand out from the button's face (its commonest colour)."""
    pixels_in = picture.region(rect)
    counts = {}
    for colour in pixels_in.values():
        counts[colour] = counts.get(colour, 0) + 1
    face = max(counts, key=counts.get)
    width, height = rect[2], rect[3]
    differs = {place for place, colour in pixels_in.items() if contrast(colour, face) >= 1.5}

    def run(places):
        length = 0
        for place in places:
            if place not in differs:
                break
            length += 1
        return length

    left = run((i, height // 2) for i in range(width))
    right = run((i, height // 2) for i in reversed(range(width)))
    top = run((width // 2, j) for j in range(height))
    bottom = run((width // 2, j) for j in reversed(range(height)))
    ink = [(i, j) for i, j in differs if left <= i < width - right and top <= j < height - bottom]
    if not ink:
        return left, right, None, None, None, None
    xs, ys = [i for i, _ in ink], [j for _, j in ink]
    return left, right, min(xs), max(xs), min(ys), max(ys)


class Desktop_Test(Wine_Test):
    def picture_once(self, window, ready, deadline=10.0):
        """The window's picture once ready(picture) holds, as the repaint a key asked for comes
        when the program gets to it (or the last one at the deadline, for the assertion to say)."""
        end = time.monotonic() + deadline
        while True:
            picture = Picture(self.x, window)
            if ready(picture) or time.monotonic() >= end:
                return picture
            time.sleep(0.05)

    def set_registry(self, key, name, kind, value):
        """A value of the prefix's registry for the programs started from now on, as it was after the test."""
        before = self.session.reg_value(key, name)
        self.session.reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")
        self.addCleanup(self.restore_registry, key, name, before)

    def restore_registry(self, key, name, before):
        if before:
            kind, value = before if len(before) == 2 else (before[0], "")
            self.session.reg("add", key, "/v", name, "/t", kind, "/d", value, "/f")
        else:
            self.session.reg("delete", key, "/v", name, "/f", check=False)

    def set_desktop(self, dpi=96, font=None):
        if dpi != 96:
            # Wine 10 gives the monitor the system's DPI when its desktop starts (as Windows at
            # sign-in): the session starts anew with it, and again after the test put it back.
            self.addCleanup(self.session.restart_later)
            self.set_registry(DESKTOP, "LogPixels", "REG_DWORD", str(dpi))
            self.session.restart_later()
        if font:
            self.set_registry(METRICS, "MessageFont", "REG_BINARY", font)

    def dpi_client(self, *arguments):
        result = subprocess.run(["wine", DPI_CLIENT, *map(str, arguments)], env=self.session.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def geometry(self):
        """{"client": (width, height), "ein": (x, y, width, height), ...} as Windows has them."""
        found, controls = {}, []
        for line in self.dpi_client("geometry").splitlines():
            key, *values = line.split()
            if key == "control":
                controls.append(tuple(int(v) for v in values[1:]))
            else:
                found[key] = tuple(int(v) for v in values)
        self.assertEqual(len(controls), len(CONTROLS), "ten controls")
        found.update(zip(CONTROLS, controls))
        return found

    def expected_geometry(self, dpi, scale):
        """The layout at dpi grown by scale; a box keeps the width of its mark at the DPI."""
        expected = {"client": (pixels(3495, dpi * scale), pixels(1695, dpi * scale))}
        for control in CONTROLS:
            x, y, width, height = control_rect(control, dpi * scale)
            if control.startswith("box"):
                width = control_rect(control, dpi)[2]
            expected[control] = (x, y, width, height)
        return expected

    def assert_layout(self, geometry, dpi, grown):
        """Today's exact layout at dpi; grown: the whole of it larger by one factor (read from
        the client width), each place within a pixel of the twips at dpi times that factor."""
        scale = geometry["client"][0] * 1440 / (3495 * dpi) if grown else 1.0
        if grown:
            self.assertGreater(scale, 1.05, "the layout grows for the larger font")
        for part, rect in self.expected_geometry(dpi, scale).items():
            got = geometry[part]
            self.assertTrue(all(abs(a - b) <= (1 if grown else 0) for a, b in zip(got, rect)),
                            f"{part}: {got}, expected {rect} (scale {scale:.3f})")

    def assert_captions_whole(self, window, geometry, dpi):
        """Each caption's ink inside its button's frame, clear of it, and as wide as the caption
        is in the message font (a cut caption is narrower). Returns the captions' ink height and
        the narrowest room left between a caption and its frame."""
        picture = Picture(self.x, window)
        heights, rooms = [], []
        for control, caption in CAPTIONS.items():
            with self.subTest(caption=caption):
                left, right, ink_left, ink_right, ink_top, ink_bottom = caption_ink(picture, geometry[control])
                width = geometry[control][2]
                self.assertIsNotNone(ink_left, "the caption shows")
                self.assertGreater(ink_left, left, "a clear column between the frame and the caption's start")
                self.assertLess(ink_right, width - right - 1, "a clear column between the caption's end and the frame")
                full = int(self.dpi_client("caption", dpi, caption).split()[1])
                # Less only the side bearings of its first and last letter.
                bearings = max(2, round(2 * dpi / 96))
                self.assertGreaterEqual(ink_right - ink_left + 1, full - bearings, f"the whole caption, {full} px wide")
                self.assertLessEqual(ink_right - ink_left + 1, full, "in the message font at this DPI")
                heights.append(ink_bottom - ink_top + 1)
                rooms.append(min(ink_left - left, width - right - 1 - ink_right))
        return max(heights), min(rooms)


class Fonts_And_Dpi(Desktop_Test):
    def test_captions_whole_and_the_layout_at_each_dpi_and_font(self):
        ink_heights = {}
        cases = [(f"{dpi} DPI, {name} font", dpi, name, font) for dpi in (96, 120, 144, 192) for name, font in FONTS.items()]
        for _, dpi, font_name, font in self.cases(cases):
            self.set_desktop(dpi, font)
            panel, window = self.start_panel()
            self.x.key(window, "Tab", "Tab")  # the focus on box 1: no focus frame over a caption
            geometry = self.geometry()
            self.assertEqual(geometry.get("awareness"), (2,), "aware of each monitor's DPI")
            self.assertEqual(geometry.get("dpi"), (dpi,), "on one monitor the window has the system's DPI")
            self.assert_layout(geometry, dpi, grown=font is not None)
            self.assertEqual(self.x.geometry(window)[2:], geometry["client"])
            ink_height, room = self.assert_captions_whole(window, geometry, dpi)
            ink_heights.setdefault(dpi, {})[font_name] = ink_height
            if font is not None:
                # Grown no more than it takes: the wider caption nearly touches its frame.
                self.assertLessEqual(room, round(4 * dpi / 96), "the smallest factor that makes both fit")
            # Real input lands where the layout says.
            x, y, width, height = geometry["box8"]
            self.x.click(window, x + width // 2, y + height // 2)
            self.assertEqual(panel.read_writes(8), [255] * 7 + [127])
            self.close_and_expect_no_write(panel, window)
        for dpi, heights in ink_heights.items():
            with self.subTest(dpi=dpi, check="the user's larger font is kept, never made smaller"):
                self.assertGreater(heights["enlarged (Tahoma 12)"], heights["default"])


class Focus_Rectangles(Desktop_Test):
    def test_focus_clear_of_the_caption_and_round_the_box(self):
        """A button's focus rectangle where the layout grew for the font: a pixel clear of its
        caption's ink (at factor 1 the layout is the original's, focus rectangle and all). A
        box's focus frame is a square round the square box, however tall the grown control."""
        cases = [(f"{dpi} DPI, {name} font", dpi, name, font) for dpi in (96, 144) for name, font in FONTS.items()]
        for _, dpi, font_name, font in self.cases(cases):
            self.set_desktop(dpi, font)
            panel, window = self.start_panel()
            geometry = self.geometry()
            start = Picture(self.x, window)

            def moved_from(earlier, control):
                return lambda picture: picture.region(geometry[control]) != earlier.region(geometry[control])
            self.x.key(window, "Tab", "Tab")  # the focus on box 1, the buttons without it
            unfocused = self.picture_once(window, moved_from(start, "box1"))
            self.x.key(window, "shift+Tab")  # to "Alle - Aus"
            on_aus = self.picture_once(window, moved_from(unfocused, "aus"))
            self.x.key(window, "shift+Tab")  # to "Alle - Ein"
            on_ein = self.picture_once(window, moved_from(on_aus, "ein"))
            for control, picture in (("aus", on_aus), ("ein", on_ein)):
                with self.subTest(button=control):
                    x, y, width, height = geometry[control]
                    _, _, ink_left, ink_right, ink_top, ink_bottom = caption_ink(unfocused, geometry[control])
                    before, after = unfocused.region(geometry[control]), picture.region(geometry[control])
                    focus = [place for place in after if after[place] != before[place]]
                    self.assertTrue(focus, "the focus rectangle shows")
                    if font is None:
                        continue
                    near = [(i, j) for i, j in focus
                            if ink_left - 1 <= i <= ink_right + 1 and ink_top - 1 <= j <= ink_bottom + 1]
                    self.assertEqual(near, [], f"the focus rectangle on the caption's ink "
                                               f"({ink_left}..{ink_right} x {ink_top}..{ink_bottom})")
            # Box 1 focused (Tab from "Alle - Aus" twice, back where it was) against box 1 unfocused.
            self.x.key(window, "Tab", "Tab")
            on_box = self.picture_once(window, moved_from(on_ein, "box1"))
            self.x.key(window, "Tab")
            off_box = self.picture_once(window, moved_from(on_box, "box1"))
            before, after = off_box.region(geometry["box1"]), on_box.region(geometry["box1"])
            frame = [place for place in after if after[place] != before[place]]
            self.assertTrue(frame, "the box's focus frame shows")
            across = max(i for i, _ in frame) - min(i for i, _ in frame)
            up = max(j for _, j in frame) - min(j for _, j in frame)
            self.assertLessEqual(abs(across - up), 1, f"a square frame, {across + 1} x {up + 1}")
            self.close_and_expect_no_write(panel, window)


class Dpi_Change(Desktop_Test):
    """WM_DPICHANGED as Windows sends it when the window moves to a monitor of another scale
    or the user changes the scale: the panel takes Windows' place and lays itself out anew."""

    def change_dpi(self, dpi):
        found = {}
        for line in self.dpi_client("dpi-changed", dpi).splitlines():
            key, *values = line.split()
            found[key] = tuple(int(v) for v in values)
        self.assertEqual(found["window"][:2], found["suggested"][:2], "at the place Windows suggests")

    def test_the_panel_lays_itself_out_for_each_new_dpi(self):
        enlarged = "enlarged (Tahoma 12)"
        cases = [("default font", None, (144, 192, 120, 96)), (f"{enlarged} font", FONTS[enlarged], (144, 96))]
        for _, font, steps in self.cases(cases):
            self.set_desktop(96, font)
            panel, window = self.start_panel()
            self.x.key(window, "Tab", "Tab")
            box8_checked = False
            for dpi in steps:
                with self.subTest(dpi=dpi):
                    self.change_dpi(dpi)
                    geometry = self.geometry()
                    self.assert_layout(geometry, dpi, grown=font is not None)
                    self.assertEqual(self.x.geometry(window)[2:], geometry["client"])
                    # The font is the one at the new DPI: the captions as wide as there.
                    self.assert_captions_whole(window, geometry, dpi)
                    x, y, width, height = geometry["box8"]
                    self.x.click(window, x + width // 2, y + height // 2)
                    box8_checked = not box8_checked
                    self.assertEqual(panel.read_writes(8), [255] * 7 + [127] if box8_checked else [127] * 7 + [255])
            self.close_and_expect_no_write(panel, window)

# Whether a program's own reads of the message font see another program's change of it, by Wine
# release (major): Wine 8 and 10 tell every window (WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS)
# but each process goes on reading the values it read before, until it starts anew; Windows
# gives the new font at once. A release not named here is held to what Windows does.
SEES_ANOTHER_PROGRAMS_FONT = {8: False, 10: False}


class Font_Change(Desktop_Test):
    """The message font changed while the panel runs, from another program as Display settings
    change it (SPI_SETNONCLIENTMETRICS, saved and announced: WM_SETTINGCHANGE): the panel lays
    itself out for the new font as at a start with it, and back to the exact layout for the old
    one. Where the Wine release keeps the old font for the running panel, the panel keeps its
    layout, and the next start has the new font."""

    def message_font(self, *new):
        """The message font as a new program reads it, (height, face); with new, set, returning the one before."""
        height, face = self.dpi_client("message-font", *map(str, new)).split(None, 2)[1:]
        return int(height), face.strip()

    def geometry_once(self, ready, deadline=15.0):
        end = time.monotonic() + deadline
        while True:
            geometry = self.geometry()
            if ready(geometry) or time.monotonic() >= end:
                return geometry
            time.sleep(0.1)

    def test_the_panel_follows_a_new_message_font(self):
        follows = SEES_ANOTHER_PROGRAMS_FONT.get(wine.release()[0], True)
        panel, window = self.start_panel()
        self.x.key(window, "Tab", "Tab")  # the focus on box 1: no focus frame over a caption
        before = self.geometry()
        self.assert_layout(before, 96, grown=False)
        old = self.message_font()
        self.addCleanup(self.message_font, *old)
        self.message_font(-16, "Tahoma")  # 12 pt, as FONTS' enlarged
        self.assertEqual(self.message_font(), (-16, "Tahoma"), "the new font is the system's")
        if follows:
            grown = self.geometry_once(lambda geometry: geometry["client"] != before["client"])
            self.assert_layout(grown, 96, grown=True)
            self.assertEqual(self.x.geometry(window)[2:], grown["client"])
            self.assert_captions_whole(window, grown, 96)
            self.message_font(*old)
            self.assertEqual(self.geometry_once(lambda geometry: geometry == before), before,
                             "the exact layout again with the old font")
        else:
            # The running panel reads the font it had: its exact layout, for two seconds; a start
            # anew has the new font.
            self.assertEqual(self.geometry_once(lambda geometry: False, deadline=2.0), before)
            self.close_and_expect_no_write(panel, window)
            self.new_run()
            panel, window = self.start_panel()
            self.x.key(window, "Tab", "Tab")
            self.assert_layout(self.geometry(), 96, grown=True)
            self.message_font(*old)
        x, y, width, height = self.geometry()["box8"]
        self.x.click(window, x + width // 2, y + height // 2)
        self.assertEqual(panel.read_writes(8), [255] * 7 + [127])
        self.close_and_expect_no_write(panel, window)


class Whole_Paths(Desktop_Test):
    """A failure's message with a long path that has blanks and hyphens in it (the program's
    folder), at 96 and 144 DPI: each line of the dialog is a control of its own that draws it
    on one line (its text as wide as the message font draws it fits, its height one line), the
    path lies whole on one of them, and Ctrl+C copies the text as the program wrote it, the
    path whole, as the system's message box copies its text."""

    def dialog_places(self, title):
        result = subprocess.run(["wine", ACCESSIBILITY_CLIENT, "dialog-places", title], env=self.session.env,
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        rows = [line.rstrip("\r").split("\t") for line in result.stdout.decode("utf-8").splitlines()]
        return [(kind, text, tuple(map(int, place.split()))) for kind, text, _, place in rows[1:]]

    def test_a_long_path_lies_whole_on_one_line(self):
        for _, dpi in self.cases([("96 DPI", 96), ("144 DPI", 144)]):
            self.set_desktop(dpi)
            program = self.make_folder(os.path.join("Program Files", "lptpanel relay-board controller, lab bench 3"),
                                       "not-a-dll")
            exe = os.path.join(program, "lptpanel.exe")
            shutil.copyfile(os.environ["LPTPANEL_EXE"], exe)
            panel = wine.Panel(self.session, exe, program, self.log)
            self.addCleanup(panel.kill)
            box = self.x.wait_for_window("lptpanel")
            path = wine.windows_path(os.path.join(program, "inpout32.dll"))
            lines = [(text, place) for kind, text, place in self.dialog_places("lptpanel") if kind == "Static" and text]
            for text, (left, top, right, bottom) in lines:
                with self.subTest(line=text):
                    width, height = (int(line.split()[1]) for line in self.dpi_client("caption", dpi, text).splitlines())
                    self.assertLessEqual(width, right - left, "drawn whole by its control")
                    self.assertLess(bottom - top, 2 * height, "one line")
            self.assertTrue(any(path in text for text, _ in lines), f"{path} whole on one line: {lines}")
            # Ctrl+C: the system's box's rules round the title, the text and the button.
            self.x.key(box, "ctrl+c")
            rule = "-" * 27 + "\r\n"
            copied = subprocess.run(["wine", DPI_CLIENT, "clipboard"], env=self.session.env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=60, check=True).stdout.decode("utf-8")
            self.assertTrue(copied.startswith(rule + "lptpanel\r\n" + rule), repr(copied))
            self.assertTrue(copied.endswith("\r\n" + rule + "OK   \r\n" + rule), copied)
            body = copied[len(rule + "lptpanel\r\n" + rule):-len("\r\n" + rule + "OK   \r\n" + rule)]
            self.assertIn(path, body.splitlines()[2], "the path in the line the program wrote")
            self.assertEqual(body.split(), " ".join(text for text, _ in lines).split(), "the words as the dialog shows them")
            self.x.key(box, "Return")
            status, writes, errors = panel.finish()
            self.assertEqual((status, writes), (1, []))
            self.assertIn(path, errors)


COLOURS = r"HKCU\Control Panel\Colors"
THEME = r"HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager"
HIGH_CONTRAST_BLACK = {
    "Window": "0 0 0", "WindowText": "255 255 255", "WindowFrame": "255 255 255", "ButtonFace": "0 0 0",
    "ButtonText": "255 255 255", "ButtonShadow": "128 128 128", "ButtonHilight": "255 255 255",
    "ButtonLight": "255 255 255", "ButtonDkShadow": "0 0 0", "GrayText": "0 255 0", "Hilight": "128 0 128",
    "HilightText": "255 255 255"}
# (name, visual style on, colours set, outline checked, contrast needed): the classic look with
# Wine's colours, and with Windows' High Contrast Black, as Windows draws every control in high
# contrast. The classic look's 3D edge, whose lower and right sides all but vanish, is held to
# 3:1; high contrast to 7:1, the scheme's text colour on its background. Wine's own light theme
# is no style of Windows' and is not among them.
SCHEMES = [
    ("the classic look", False, {}, True, 3.0),
    ("High Contrast Black", False, HIGH_CONTRAST_BLACK, True, 7.0),
]


def glyph(box, window_colour):
    """The places of the box's drawing connected to its leftmost one (the next box may overlap
    this one's last column)."""
    marked = {place for place, colour in box.items() if colour != window_colour}
    start = min(marked)
    found, todo = {start}, [start]
    while todo:
        i, j = todo.pop()
        for near in ((i + a, j + b) for a in (-1, 0, 1) for b in (-1, 0, 1)):
            if near in marked and near not in found:
                found.add(near)
                todo.append(near)
    return found


def outline_contrast(box, window_colour):
    """The weakest contrast against the window along the box's outline: each point of each side
    (corners aside) counts with the better of its two outermost pixels."""
    places = glyph(box, window_colour)
    left, right = min(i for i, _ in places), max(i for i, _ in places)
    top, bottom = min(j for _, j in places), max(j for _, j in places)
    weakest = 21.0
    for i in range(left + 2, right - 1):
        for edge, inward in ((top, 1), (bottom, -1)):
            weakest = min(weakest, max(contrast(box[(i, edge + d * inward)], window_colour) for d in (0, 1)))
    for j in range(top + 2, bottom - 1):
        for edge, inward in ((left, 1), (right, -1)):
            weakest = min(weakest, max(contrast(box[(edge + d * inward, j)], window_colour) for d in (0, 1)))
    return weakest


def changed(before, after):
    return [after[place] for place in after if after[place] != before[place]]


class High_Contrast(Desktop_Test):
    def test_boxes_and_their_focus_visible(self):
        for _, styled, colours, outline_held, needed in self.cases(SCHEMES):
            # The system's colours and style are taken when Wine's desktop starts: so also after
            # the test has put them back.
            self.addCleanup(self.session.restart_later)
            if not styled:
                self.set_registry(THEME, "ThemeActive", "REG_SZ", "0")
            for key, value in colours.items():
                self.set_registry(COLOURS, key, "REG_SZ", value)
            self.session.restart_later()
            panel, window = self.start_panel()
            geometry = self.geometry()
            picture = Picture(self.x, window)
            window_colour = picture(1, picture.height - 2)
            if colours:
                self.assertEqual(window_colour, tuple(map(int, colours["ButtonFace"].split())), "the scheme is on")
            unchecked = picture.region(geometry["box1"])
            if outline_held:
                self.assertGreaterEqual(outline_contrast(unchecked, window_colour), needed, "an unchecked box's outline")
            x, y, width, height = geometry["box1"]
            self.x.click(window, x + width // 2, y + height // 2)
            self.assertEqual(panel.read_writes(8), [254] * 8)
            self.x.key(window, "Tab")  # the focus, which the click put on box 1, to box 2

            def framed(shown):
                focus = changed(unchecked, shown.region(geometry["box2"]))
                return len([c for c in focus if contrast(c, window_colour) >= needed]) >= 2 * (width + height) // 2 - 4
            picture = self.picture_once(window, framed)
            mark = changed(unchecked, picture.region(geometry["box1"]))
            self.assertTrue(mark, "the mark shows")
            mark_colour = max(set(mark), key=mark.count)
            self.assertGreaterEqual(contrast(mark_colour, window_colour), needed, f"the check mark, {mark_colour}")
            # Box 2 as box 1 was, unfocused and unchecked, but for the focus frame round it.
            focus = changed(unchecked, picture.region(geometry["box2"]))
            strong = [colour for colour in focus if contrast(colour, window_colour) >= needed]
            self.assertGreaterEqual(len(strong), 2 * (width + height) // 2 - 4, f"the focus frame, {sorted(set(focus))}")
            self.close_and_expect_no_write(panel, window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
