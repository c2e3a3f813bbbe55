"""A desktop notification service (org.freedesktop.Notifications) for a test, on the session bus
of its environment: run it under dbus-run-session. It prints the bus's address once it owns the
name, then one JSON line per notification it is sent: [app_name, app_icon, summary, body, hints].
    notification_server.py CAPABILITY...     (the capabilities it offers, such as body-markup)
    notification_server.py --none            (the bus's address, and no service on it)
It ends when its standard input ends, and dbus-run-session then ends its bus; or with
dbus-run-session, however that ends."""
import ctypes
import json
import os
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/><arg type="as"/>
      <arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""
capabilities = sys.argv[1:]
sent = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global sent
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "lptpanel", "1", "1.2")))
    else:
        app_name, _, app_icon, summary, body, _, hints, _ = parameters.unpack()
        print(json.dumps([app_name, app_icon, summary, body, hints]), flush=True)
        sent += 1
        invocation.return_value(GLib.Variant("(u)", (sent,)))


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


def on_name(connection, name):
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)


ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *_: loop.quit())
if capabilities == ["--none"]:
    print(os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
    loop.run()
    sys.exit(0)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: sys.exit("the name is taken"))
loop.run()
