"""The real binary on the desktops people run, under Xvfb with Qt's real GTK platform theme (as
GNOME has it): the desktops' default fonts from Debian's packages, light and dark, and KDE's Qt
style where the release has one. Everything is read from the pixels on the X server."""
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout import control_rect  # noqa: E402
from pixels import Image, contrast, luminance  # noqa: E402
from simulated_trace import Simulated_Trace  # noqa: E402
from xserver import XServer  # noqa: E402
from own_settings import use_own_settings_folder  # noqa: E402

use_own_settings_folder()

LPTPANEL = os.environ["LPTPANEL"]
# Where to keep a light and a dark screenshot (the README's), if anywhere.
SCREENSHOTS = os.environ.get("LPTPANEL_SCREENSHOTS")

FONTS = [("Cantarell", 11), ("Noto Sans", 10), ("DejaVu Sans", 10), ("DejaVu Sans", 14)]
# GTK's own themes: Adwaita light and dark, and its high-contrast ones (the environment each
# needs; the desktop's setting for the first, as GNOME's high-contrast switch makes it, GTK_THEME
# for the second).
THEMES = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}, "high-contrast": {},
          "high-contrast-inverse": {"GTK_THEME": "HighContrastInverse"}}
# The theme the desktop's settings name (settings.ini's gtk-theme-name), where not GTK_THEME.
SETTINGS_THEME = {"high-contrast": "HighContrast"}
# The scales users set: GNOME's text scaling on X11 (Xft.dpi, which Qt takes for its factor) and
# Qt's own factor, fractional, and 2 as the whole-pixel reference. Each: the X server's resources,
# the environment and the device pixels to a logical one.
SCALES = {"Xft.dpi 120": ({"Xft.dpi": "120"}, {}, 1.25),
          "QT_SCALE_FACTOR 1.25": ({}, {"QT_SCALE_FACTOR": "1.25"}, 1.25),
          "QT_SCALE_FACTOR 1.5": ({}, {"QT_SCALE_FACTOR": "1.5"}, 1.5),
          "QT_SCALE_FACTOR 2": ({}, {"QT_SCALE_FACTOR": "2"}, 2.0)}
SCALED_THEMES = ["light", "dark", "high-contrast"]
# Ink: what stands apart from the window at all (as pixels.ink_box has it); a frame's pixel: what
# stands apart from the box's fill clearly (not the faint shade a style lays inside its frame).
INK = 1.15
FRAME = 1.5
DARK = {"dark", "high-contrast-inverse"}
# High contrast as the themes mean it: their foreground on their background, at 7:1 or more,
# where the others need 3:1.
HIGH_CONTRAST = {"high-contrast", "high-contrast-inverse"}


def qt_plugin_folder():
    for tool in ("qtpaths6", "/usr/lib/qt6/bin/qtpaths6", "/usr/lib/qt6/bin/qtpaths"):
        if shutil.which(tool):
            return subprocess.run([tool, "--query", "QT_INSTALL_PLUGINS"], capture_output=True, text=True,
                                  check=True).stdout.strip()
    return "/usr/lib/x86_64-linux-gnu/qt6/plugins"


# KDE's Qt 6 styles that each Debian release packages (kde-style-breeze: Qt 5 only on Debian 12).
KDE_STYLES = {"12": [], "13": ["Breeze"]}


def debian_release():
    with open("/etc/os-release") as release:
        fields = dict(line.rstrip("\n").split("=", 1) for line in release if "=" in line)
    return fields.get("VERSION_ID", "").strip('"')


def kde_styles():
    """KDE's Qt 6 styles of this release (a later one is taken to keep Debian 13's)."""
    return KDE_STYLES.get(debian_release(), KDE_STYLES["13"])


class Panel:
    """lptpanel --simulate on the X server with a desktop's settings in a private HOME."""

    def __init__(self, xserver, home, extra_env):
        self.x = xserver
        env = {k: v for k, v in xserver.env.items() if not k.startswith(("QT_", "GTK", "XDG_", "LC_", "LANG"))}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                   XDG_CURRENT_DESKTOP="GNOME", LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="C", **extra_env)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env = env
        self.process = subprocess.Popen([LPTPANEL, "--simulate"], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.trace = Simulated_Trace(self.process.stdout)

    def read_lines(self, count, timeout=20.0):
        return self.trace.read_lines(count, timeout)

    def close(self):
        self.process.terminate()
        _, errors = self.process.communicate(timeout=10)
        self.trace.close()
        return errors.decode()


def settle(xserver, window, changed=None):
    """The window's pixels once painting has settled: two reads alike in a row (and, with
    changed, unlike the image before)."""
    last = Image.of_window(xserver, window)
    for _ in range(100):
        time.sleep(0.05)
        now = Image.of_window(xserver, window)
        if now.data == last.data and (changed is None or now.data != changed.data):
            return now
        last = now
    raise AssertionError("the window's pixels did not settle")


def ring(image, box):
    left, top, right, bottom = box
    pixels = [image.pixel(x, top) for x in range(left, right + 1)] + \
             [image.pixel(x, bottom) for x in range(left, right + 1)] + \
             [image.pixel(left, y) for y in range(top + 1, bottom)] + \
             [image.pixel(right, y) for y in range(top + 1, bottom)]
    return pixels


def runs(flags):
    """The (first, last) index of each run of true values."""
    found, start = [], None
    for at, flag in enumerate(list(flags) + [False]):
        if flag and start is None:
            start = at
        elif not flag and start is not None:
            found.append((start, at - 1))
            start = None
    return found


def scaled_rect(control, scale):
    return control_rect(control, dpi=96 * scale)


class DesktopThemes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer(dpi=96)
        cls.home_root = tempfile.TemporaryDirectory()
        # A session bus of the test's own, as every desktop session has one (Qt 6.8's GTK theme
        # warns without it).
        # Its own runtime folder too: the AT-SPI bus it starts for GTK keeps its socket there, and
        # not in ~/.cache, where a run beside this one (the sanitizers' build) would take it away.
        bus_runtime = os.path.join(cls.home_root.name, "bus-runtime")
        os.makedirs(bus_runtime, mode=0o700)
        cls.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   env=dict(os.environ, XDG_RUNTIME_DIR=bus_runtime),
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        cls.bus_address = cls.bus.stdout.readline().strip()

    @classmethod
    def tearDownClass(cls):
        cls.bus.terminate()
        cls.bus.communicate(timeout=10)
        cls.x.__exit__(None, None, None)
        cls.home_root.cleanup()

    def make_home(self, family, size, theme=None):
        home = tempfile.mkdtemp(dir=self.home_root.name)
        os.makedirs(os.path.join(home, ".config", "gtk-3.0"))
        with open(os.path.join(home, ".config", "gtk-3.0", "settings.ini"), "w") as settings:
            settings.write(f"[Settings]\ngtk-font-name={family} {size}\n")
            if theme:
                settings.write(f"gtk-theme-name={theme}\n")
        return home

    def check_desktop(self, family, size, theme, extra_env, screenshot=None, resources=None, device_ratio=1.0):
        found = subprocess.run(["fc-match", "-f", "%{family}", family], capture_output=True, text=True).stdout
        self.assertIn(family, found.split(","), f"the font {family} is not installed")
        needed = 7.0 if theme in HIGH_CONTRAST else 3.0
        self.x.set_resources(resources or {})
        # The pointer off the window: a style shows the control under it otherwise (Breeze's hover).
        self.x.xdotool("mousemove", 1000, 700)
        panel = Panel(self.x, self.make_home(family, size, SETTINGS_THEME.get(theme)),
                      dict(THEMES[theme], DBUS_SESSION_BUS_ADDRESS=self.bus_address, **extra_env))
        try:
            self.assertEqual(panel.read_lines(1), ["Out32 888 255 11111111"])
            window = self.x.wait_for_window("Form1", pid=panel.process.pid)
            _, _, width, height = self.x.geometry(window)
            image = settle(self.x, window)
            window_colour = image.pixel(2, 2)
            # The premise: the theme is what it says.
            self.assertEqual(window_colour, image.pixel(width - 3, height - 3))
            self.assertEqual(contrast(window_colour, (0, 0, 0)) > contrast(window_colour, (255, 255, 255)),
                             theme not in DARK, window_colour)

            # The layout: the table's proportions at one factor, never below 1.
            scale = width / 233
            print(f"{family} {size}, {theme} {extra_env} {resources or ''}: {width} x {height} (factor {scale:.3f})")
            self.assertGreaterEqual(width, 233)
            if (family, size) == ("Cantarell", 11):
                # GTK's font is the one in use: its captions need more than the layout's 57 pixels.
                self.assertGreater(scale, 1.05)
            # (Width and height each rounded in logical pixels, then scaled to the device's.)
            self.assertAlmostEqual(height, 113 * scale, delta=1.0 * device_ratio)
            slack, captions = [], {}
            for button in ("ein", "aus"):
                rect = scaled_rect(button, scale)
                frame = image.ink_box((rect[0] - 2, rect[1] - 2, rect[2] + 4, rect[3] + 4), window_colour)
                self.assertIsNotNone(frame, button)
                expected = (rect[0], rect[1], rect[0] + rect[2] - 1, rect[1] + rect[3] - 1)
                for got, want in zip(frame, expected):
                    # Scaled: each place rounded in logical pixels, and a style's inset round its
                    # frame in the device's (Breeze's at 1.25: 2 pixels).
                    self.assertAlmostEqual(got, want, delta=1.5 if device_ratio == 1 else 1.5 * device_ratio + 0.5,
                                           msg=(button, frame, expected))
                room, captions[button] = self.check_caption_whole(image, frame, button, device_ratio)
                slack.append(room)
                if theme in HIGH_CONTRAST:
                    edge = statistics.median(contrast(p, window_colour) for p in ring(image, frame))
                    self.assertGreaterEqual(edge, needed, f"{button}'s frame {edge:.2f}:1")

            boxes = {}
            for k in range(1, 9):
                rect = scaled_rect(f"box{k}", scale)
                # The table's boxes overlap by 15 twips: look only up to the next one's place (less
                # a pixel, as the factor read from the window's width is that close).
                step = scaled_rect(f"box{k + 1}", scale)[0] - rect[0] - 1
                box = image.ink_box((rect[0], rect[1], min(rect[2], step), rect[3]), window_colour)
                self.assertIsNotNone(box, k)
                # Inside the box's place, and the boxes in a row at the table's steps.
                self.assertTrue(rect[0] <= box[0] and box[2] < rect[0] + rect[2] + 1, (k, box, rect))
                # The box alone: square, no piece of its hidden caption beside it.
                self.assertLessEqual(abs((box[2] - box[0]) - (box[3] - box[1])), 1, (k, box))
                boxes[k] = box
                outline = statistics.median(contrast(p, window_colour) for p in ring(image, box))
                self.assertGreaterEqual(outline, needed, f"box {k}'s outline {outline:.2f}:1")
            # Clear of each other, whatever the factor.
            gaps = [boxes[k + 1][0] - boxes[k][2] - 1 for k in range(1, 8)]
            self.assertGreaterEqual(min(gaps), 2, ("boxes apart", gaps, boxes))
            # The smallest factor that fits: a grown layout leaves a caption little room to spare
            # (measured in logical pixels: at another scale the font is hinted at another size).
            if scale > 1.01 and device_ratio == 1:
                self.assertLessEqual(min(slack), 6, slack)
            self.check_clean_frames(image, window_colour)

            # A real click checks box 2: its writes, and its mark against the window.
            x, y = boxes[2][0] + (boxes[2][2] - boxes[2][0]) // 2, boxes[2][1] + (boxes[2][3] - boxes[2][1]) // 2
            self.x.click(window, x, y)
            self.assertEqual(panel.read_lines(8)[-1], "Out32 888 253 11111101")
            checked = settle(self.x, window, changed=image)
            left, top, right, bottom = boxes[2]
            # Inside the outline and whatever frame a style draws within it (as many pixels more as
            # the device has to one).
            inset = math.ceil(3 * device_ratio)
            inside = [checked.pixel(x, y) for y in range(top + inset, bottom - inset + 1)
                      for x in range(left + inset, right - inset + 1)]
            # The mark is what stands out from the checked box's own fill (a style may fill it too).
            fill = max(set(inside), key=inside.count)
            mark = [p for p in inside if contrast(p, fill) >= 1.5]
            self.assertGreater(len(mark), 4, "no mark")
            strongest = sorted((contrast(p, window_colour) for p in mark), reverse=True)
            # The mark's core (its stronger half) stands out from the window.
            core = strongest[:max(1, len(strongest) // 2)]
            self.assertGreaterEqual(min(core), needed, f"the mark's core at {min(core):.2f}:1")

            # Tab takes the focus to box 3: seen, and its outline still stands out.
            self.x.key(window, "Tab")
            focused = settle(self.x, window, changed=checked)
            box = boxes[3]
            area = [(x, y) for y in range(box[1] - 2, box[3] + 3) for x in range(box[0] - 2, box[2] + 3)]
            changed = [xy for xy in area if contrast(focused.pixel(*xy), checked.pixel(*xy)) >= 1.3]
            self.assertGreaterEqual(len(changed), box[2] - box[0], "the focus does not show on box 3")
            outline = statistics.median(contrast(p, window_colour) for p in ring(focused, box))
            self.assertGreaterEqual(outline, needed, f"the focused box's outline {outline:.2f}:1")

            # Back to "Alle - Aus" (three boxes back): its focus ring seen, and standing out as the
            # boxes' outlines do.
            self.x.key(window, "shift+Tab", "shift+Tab", "shift+Tab")
            on_button = settle(self.x, window, changed=focused)
            rect = scaled_rect("aus", scale)
            frame = on_button.ink_box((rect[0] - 2, rect[1] - 2, rect[2] + 4, rect[3] + 4), window_colour)
            self.assertIsNotNone(frame)
            before = image.ink_box((rect[0] - 2, rect[1] - 2, rect[2] + 4, rect[3] + 4), window_colour)
            focus = [on_button.pixel(*xy) for xy in
                     ((x, y) for y in range(frame[1], frame[3] + 1) for x in range(frame[0], frame[2] + 1))
                     if contrast(on_button.pixel(*xy), image.pixel(*xy)) >= 1.3]
            self.assertGreater(len(focus), frame[2] - frame[0], "the focus does not show on Alle - Aus")
            edge = statistics.median(contrast(p, window_colour) for p in ring(on_button, frame))
            self.assertGreaterEqual(edge, needed, f"Alle - Aus's focus ring {edge:.2f}:1 ({before} -> {frame})")
            # The ring clear of the caption: nothing of it drawn next to the caption's ink.
            left, top, right, bottom = captions["aus"]
            beside = [(left - 1, y) for y in range(top, bottom + 1)] + [(right + 1, y) for y in range(top, bottom + 1)] + \
                [(x, top - 1) for x in range(left, right + 1)] + [(x, bottom + 1) for x in range(left, right + 1)]
            touched = [xy for xy in beside if contrast(on_button.pixel(*xy), image.pixel(*xy)) >= FRAME]
            self.assertEqual(touched, [], "Alle - Aus's focus ring against its caption")
            if screenshot:  # with a box checked and one focused
                self.x.screenshot(screenshot + ".png", window)
        finally:
            errors = panel.close()
            self.x.set_resources({})
        self.assertEqual(errors, "")

    def check_clean_frames(self, image, window_colour):
        """Read from the pixels alone: the buttons' row and the boxes' row with background between
        them, in each row the controls with background between them (2 and 8 runs of ink, so no
        stray line or pixel either), and each box's frame as wide on all four sides and alike
        from box to box, with nothing of it inside."""
        seen = {}

        def ink(x, y):
            p = image.pixel(x, y)
            if p not in seen:
                seen[p] = contrast(p, window_colour) >= INK
            return seen[p]

        bands = runs(any(ink(x, y) for x in range(image.width)) for y in range(image.height))
        self.assertEqual(len(bands), 2, ("rows of ink", bands))
        controls = [runs(any(ink(x, y) for y in range(top, bottom + 1)) for x in range(image.width))
                    for top, bottom in bands]
        self.assertEqual([len(row) for row in controls], [2, 8], ("controls apart", controls))
        sides = []
        for k, (left, right) in enumerate(controls[1], 1):
            rows = runs(any(ink(x, y) for x in range(left, right + 1)) for y in range(bands[1][0], bands[1][1] + 1))
            self.assertEqual(len(rows), 1, (k, rows))
            top, bottom = (bands[1][0] + at for at in rows[0])
            cx, cy = (left + right) // 2, (top + bottom) // 2
            fill = image.pixel(cx, cy)

            def depth(points):
                count = 0
                for x, y in points:
                    if contrast(image.pixel(x, y), fill) < FRAME:
                        break
                    count += 1
                return count

            # Along the middle third of each side, away from a rounded frame's corners.
            across = range(top + (bottom - top) // 3, bottom - (bottom - top) // 3 + 1)
            down = range(left + (right - left) // 3, right - (right - left) // 3 + 1)
            widths = tuple(statistics.mode(depth([(x, y) for x in xs]) for y in across)
                           for xs in (range(left, cx), range(right, cx, -1))) + \
                tuple(statistics.mode(depth([(x, y) for y in ys]) for x in down)
                      for ys in (range(top, cy), range(bottom, cy, -1)))
            # As wide on all four sides, mirrored left and right; a pixel more or less is the
            # style's own, where its shade inside the top meets an anti-aliased edge (Fusion at
            # 1.25).
            self.assertTrue(min(widths) >= 1 and widths[0] == widths[1] and max(widths) - min(widths) <= 1,
                            (f"box {k}'s frame left, right, top, bottom", widths, (left, top, right, bottom)))
            sides.append(widths)
            # Inside the frame the box's fill alone (no mark: nothing is checked yet), but for a
            # rounded frame's corners.
            corner = max(widths) + max(2, round((right - left) / 4))
            stray = [(x, y) for y in range(top + widths[2], bottom - widths[3] + 1)
                     for x in range(left + widths[0], right - widths[1] + 1)
                     if min(x - left, right - x) >= corner or min(y - top, bottom - y) >= corner
                     if contrast(image.pixel(x, y), fill) >= FRAME]
            self.assertEqual(stray, [], f"box {k}: a line inside its frame")
        self.assertEqual(len(set(sides)), 1, ("the boxes' frames alike", sides))

    def check_caption_whole(self, image, frame, button, device_ratio=1.0):
        """The caption's ink lies inside the button's frame, touching neither the frame nor the
        pixel inside it; returns the room left (pixels, the tighter way) and the ink's box."""
        left, top, right, bottom = frame
        # How deep the frame is on each side (a pixel at factor 1, more at a larger one or with a
        # ring on it): the run of its pixels from the edge that most rows or columns have.
        # A rounded frame's corners reach into the frame's box (a few pixels from each of its
        # corners, more with a focus glow round them as Breeze's, and as many more as the device
        # has pixels to one, where no caption is).
        corner = math.ceil(5 * device_ratio)

        # The button's fill: its middle pixel by luminance (a style's gradient has many colours,
        # each fewer than the frame's one).
        inside = sorted((image.pixel(x, y) for y in range(top, bottom + 1) for x in range(left, right + 1)),
                        key=luminance)
        button_fill = inside[len(inside) // 2]

        def depth(points):
            """How deep the frame is: of the pixels from the edge that stand apart from the fill
            (the frame with what a style lays round it, a glow, or inside it, a bevel), up to
            the last that stands out clearly (the glow is not the frame, the bevel is not)."""
            count = 0
            for at, p in enumerate(points):
                seen = contrast(image.pixel(*p), button_fill)
                if seen < INK:
                    break
                if seen >= FRAME:
                    count = at + 1
            return max(1, count)

        rows = range(top + corner, bottom - corner + 1)
        columns = range(left + corner, right - corner + 1)
        band = (statistics.mode(depth([(x, y) for x in range(left, right + 1)]) for y in rows),
                statistics.mode(depth([(x, y) for x in range(right, left - 1, -1)]) for y in rows),
                statistics.mode(depth([(x, y) for y in range(top, bottom + 1)]) for x in columns),
                statistics.mode(depth([(x, y) for y in range(bottom, top - 1, -1)]) for x in columns))
        inner = (left + band[0], top + band[2], right - left + 1 - band[0] - band[1], bottom - top + 1 - band[2] - band[3])
        # Ink is what stands apart from each row's fill, but for a rounded frame's corners.
        ink_x, ink_y = [], []
        for y in range(inner[1], inner[1] + inner[3]):
            row = [image.pixel(x, y) for x in range(inner[0], inner[0] + inner[2])]
            # The colour most of the row has, or where that is the letters' (a row through their
            # strokes), the one most of the button has.
            fill = max(set(row), key=row.count)
            if contrast(fill, button_fill) >= 2.0:
                fill = button_fill
            for offset, p in enumerate(row):
                x = inner[0] + offset
                in_corner = min(x - left, right - x) < corner and min(y - top, bottom - y) < corner
                if contrast(p, fill) >= 2.0 and not in_corner:
                    ink_x.append(x)
                    ink_y.append(y)
        self.assertTrue(ink_x, f"no caption on {button}")
        ink = (min(ink_x), min(ink_y), max(ink_x), max(ink_y))
        self.assertGreaterEqual(ink[0], left + band[0] + 1, (button, "cut at the left", ink, frame, band))
        self.assertLessEqual(ink[2], right - band[1] - 1, (button, "cut at the right", ink, frame, band))
        self.assertGreaterEqual(ink[1], top + band[2] + 1, (button, "cut at the top", ink, frame, band))
        self.assertLessEqual(ink[3], bottom - band[3] - 1, (button, "cut at the bottom", ink, frame, band))
        # Whole means the caption's width, not a sliver: each caption has ten letters.
        self.assertGreater(ink[2] - ink[0], 3 * (ink[3] - ink[1]), (button, ink))
        return min(ink[0] - left + right - ink[2], ink[1] - top + bottom - ink[3]) - 4, ink

    def test_gnome_fonts_light_and_dark(self):
        for family, size in FONTS:
            for theme in THEMES:
                with self.subTest(font=f"{family} {size}", theme=theme):
                    shot = None
                    if SCREENSHOTS and (family, size) == FONTS[0] and theme in ("light", "dark"):
                        shot = os.path.join(SCREENSHOTS, f"lptpanel-gnome-{theme}")
                    self.check_desktop(family, size, theme, {}, shot)

    def test_scales(self):
        """Fractional scales as GNOME's text scaling and Qt's factor give them, with the whole
        factor 2 beside them: the same pixels' rules, GNOME's font and themes and KDE's style
        where the release has it."""
        desktops = [("Cantarell", 11, {})] + [("Noto Sans", 10, {"QT_STYLE_OVERRIDE": style}) for style in kde_styles()]
        for name, (resources, env, ratio) in SCALES.items():
            for family, size, style in desktops:
                for theme in SCALED_THEMES:
                    with self.subTest(scale=name, theme=theme, **style):
                        self.check_desktop(family, size, theme, dict(style, **env), resources=resources,
                                           device_ratio=ratio)

    def test_kde_style_where_the_release_has_it(self):
        """KDE's Qt 6 style is data: Debian 13 packages one, Debian 12 none (its Breeze is Qt 5)."""
        styles_folder = os.path.join(qt_plugin_folder(), "styles")
        for style in kde_styles():
            installed = os.listdir(styles_folder) if os.path.isdir(styles_folder) else []
            self.assertTrue(any(style.lower() in name for name in installed), f"Qt's style {style} is not installed")
            for theme in THEMES:
                with self.subTest(style=style, theme=theme):
                    self.check_desktop("Noto Sans", 10, theme, {"QT_STYLE_OVERRIDE": style})


if __name__ == "__main__":
    unittest.main(verbosity=2)
