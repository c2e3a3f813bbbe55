"""Tooltips as the X server sees them: a top-level window that maps near the pointer while it
rests on a control, and unmaps when the pointer leaves."""
import time


def viewable_windows(xserver):
    """{window id: (x, y, width, height)} of the top-level windows now on screen."""
    from Xlib import X, display, error
    connection = display.Display(xserver.display)
    try:
        root = connection.screen().root
        found = {}
        for window in root.query_tree().children:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                geometry = window.get_geometry()
                found[window.id] = (geometry.x, geometry.y, geometry.width, geometry.height)
            except error.XError:
                continue
        return found
    finally:
        connection.close()


def hover_and_leave(xserver, window, x, y, timeout=10.0):
    """Rests the pointer (XTEST) on (x, y) of the window's client area until a new window
    shows; then moves it far off the panel until that window goes. Returns (the pointer's
    position on the screen, the new window's rectangle, whether it went)."""
    before = set(viewable_windows(xserver))
    left, top, _, _ = xserver.geometry(window)
    pointer = (left + x, top + y)
    xserver.xdotool("mousemove", pointer[0] - 3, pointer[1] - 3)
    xserver.xdotool("mousemove", *pointer)
    tip = None
    deadline = time.monotonic() + timeout
    while tip is None and time.monotonic() < deadline:
        new = {w: rect for w, rect in viewable_windows(xserver).items() if w not in before}
        if new:
            tip_id, tip = next(iter(new.items()))
        else:
            time.sleep(0.05)
    if tip is None:
        return pointer, None, False
    xserver.xdotool("mousemove", 1000, 740)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if tip_id not in viewable_windows(xserver):
            return pointer, tip, True
        time.sleep(0.05)
    return pointer, tip, False


def hover_and_stay(xserver, window, x, y, timeout=10.0):
    """Rests the pointer on (x, y) of the window's client area until a new window shows, and
    leaves it there. Returns (the pointer's position on the screen, the new window's rectangle)."""
    before = set(viewable_windows(xserver))
    left, top, _, _ = xserver.geometry(window)
    pointer = (left + x, top + y)
    xserver.xdotool("mousemove", pointer[0] - 3, pointer[1] - 3)
    xserver.xdotool("mousemove", *pointer)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        new = [rect for w, rect in viewable_windows(xserver).items() if w not in before]
        if new:
            return pointer, new[0]
        time.sleep(0.05)
    return pointer, None


def near(pointer, rect, distance=64):
    """True when the rectangle's corner nearest the pointer is within distance pixels of it."""
    x, y, width, height = rect
    dx = max(x - pointer[0], 0, pointer[0] - (x + width))
    dy = max(y - pointer[1], 0, pointer[1] - (y + height))
    return dx <= distance and dy <= distance


def check_boxes_tooltips(test, xserver, window, centre_of, controls=("box1", "box8")):
    """The check every target makes: over each control a tooltip shows near the pointer, and it
    goes when the pointer leaves."""
    for control in controls:
        with test.subTest(control):
            pointer, tip, gone = hover_and_leave(xserver, window, *centre_of(control))
            test.assertIsNotNone(tip, "a tooltip window shows")
            test.assertTrue(near(pointer, tip), f"tooltip at {tip}, pointer at {pointer}")
            test.assertTrue(gone, "the tooltip goes when the pointer leaves")
