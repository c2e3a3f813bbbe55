"""A private X server (Xvfb) for a test, and real input into it through xdotool (XTEST)."""
import ctypes
import os
import signal
import subprocess
import time

from language import ENGLISH, in_language


def _die_with_parent():
    """No server outlives its test, however the test ends (ctest kills a test on its timeout)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class XServer:
    def __init__(self, width=1024, height=768, dpi=96):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-dpi", str(dpi), "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        # The programs on it speak English unless a test asks for another language.
        self.env = in_language(dict(os.environ, DISPLAY=self.display), ENGLISH)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)

    def set_resources(self, resources):
        """The server's resource database (RESOURCE_MANAGER, what xrdb sets), such as
        {"Xft.dpi": "120"} for GNOME's text scaling on X11; {} clears it."""
        if resources:
            text = "".join(f"{name}:\t{value}\n" for name, value in resources.items())
            command = ["-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", text]
        else:
            command = ["-remove", "RESOURCE_MANAGER"]
        subprocess.run(["xprop", "-root", *command], env=self.env, check=True, capture_output=True)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def wait_for_window(self, name, timeout=30.0, pid=None):
        """The id of the first mapped window whose title is exactly name."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # With pid, only that process's windows (_NET_WM_PID): the window of a program that
            # has just ended may still be on the server for a moment.
            owner = ["--all", "--pid", str(pid)] if pid else []
            found = subprocess.run(["xdotool", "search", "--onlyvisible", *owner, "--name", f"^{name}$"],
                                   env=self.env, capture_output=True, text=True).stdout.split()
            if found:
                return int(found[0])
            time.sleep(0.05)
        raise TimeoutError(f"no window named {name!r} appeared within {timeout} s")

    def geometry(self, window):
        """(x, y, width, height) of the window's client area, as the X server has it."""
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def click(self, window, x, y):
        """A real left click at (x, y) inside the window's client area."""
        # XTEST events are handled in order: the button goes down where the pointer went.
        self.xdotool("mousemove", "--window", window, x, y, "click", "1")

    def key(self, window, *keys):
        """Real key strokes (XTEST) into the window, which gets the input focus first."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--delay", "20", *keys)

    def close_window(self, window):
        """What a window manager sends when the user closes a window: WM_DELETE_WINDOW."""
        from Xlib import X, display, protocol
        connection = display.Display(self.display)
        target = connection.create_resource_object("window", window)
        protocols = connection.intern_atom("WM_PROTOCOLS")
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        target.send_event(event, event_mask=X.NoEventMask)
        # A round trip, not just a flush: closing at once can drop the request unsent.
        connection.sync()
        connection.close()

    def screenshot(self, path, window=None):
        target = ["-window", str(window)] if window else ["-window", "root"]
        subprocess.run(["import", *target, path], env=self.env, check=True)


class MapWatch:
    """Records the top-level windows mapped on the X server from its creation on, so a test
    can tell that a window never showed, not even for a moment."""

    def __init__(self, xserver):
        from Xlib import X, display
        self.connection = display.Display(xserver.display)
        self.connection.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.connection.sync()
        self.mapped = []

    def names(self):
        """The names of the windows mapped so far that still exist."""
        from Xlib import X, error
        while self.connection.pending_events():
            event = self.connection.next_event()
            if event.type == X.MapNotify:
                self.mapped.append(event.window)
        names = []
        for window in self.mapped:
            try:
                names.append(window.get_wm_name())
            except error.XError:
                pass
        return names

    def close(self):
        self.connection.close()
