"""Where the panel's controls are, in client pixels, from the window's twips table."""


def pixels(twips, dpi):
    return int(twips * dpi / 1440 + 0.5)


def control_rect(control, dpi=96):
    """(x, y, width, height) in client pixels of "ein", "aus" or "box<k>", from its twips."""
    if control.startswith("box"):
        twips = (240 * int(control[3:]), 840, 255, 255)
    else:
        twips = ({"ein": 240, "aus": 1200}[control], 360, 855, 255)
    return tuple(pixels(t, dpi) for t in twips)


def centre(control, dpi=96):
    x, y, width, height = control_rect(control, dpi)
    return x + width // 2, y + height // 2
