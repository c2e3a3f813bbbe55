"""A window's pixels read back from the X server, and the contrast of colours (WCAG 2.1)."""
import subprocess


def _channel(value):
    c = value / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * _channel(r) + 0.7152 * _channel(g) + 0.0722 * _channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def of_window(cls, xserver, window):
        ppm = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], env=xserver.env, check=True,
                             capture_output=True).stdout
        # P6 <width> <height> <max>\n<rgb bytes>
        fields, at = [], 0
        while len(fields) < 4:
            while ppm[at:at + 1].isspace():
                at += 1
            start = at
            while not ppm[at:at + 1].isspace():
                at += 1
            fields.append(ppm[start:at])
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        return cls(int(fields[1]), int(fields[2]), ppm[at + 1:])

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.data[at:at + 3])

    def ink_box(self, rect, background, threshold=1.15):
        """The bounding box (left, top, right, bottom, inclusive) of the pixels inside rect that
        stand apart from the background colour, or None."""
        x0, y0, width, height = rect
        xs, ys = [], []
        for y in range(max(0, y0), min(self.height, y0 + height)):
            for x in range(max(0, x0), min(self.width, x0 + width)):
                if contrast(self.pixel(x, y), background) >= threshold:
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None
