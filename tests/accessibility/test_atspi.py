"""lptpanel as assistive software reads it on Linux: the real binary under its own Xvfb, a
private D-Bus session with the AT-SPI bus and registry (at-spi2-core), and python3-pyatspi,
the library screen readers such as Orca use. Accessibility is switched on as a desktop does
when a screen reader starts (org.a11y.Status IsEnabled), not by a switch of the program's."""
import os
import subprocess
import sys
import tempfile
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "linux_e2e"))
import made_up_machine  # noqa: E402
import scenarios  # noqa: E402
import tooltip  # noqa: E402
from language import (ENGLISH, GERMAN, LANGUAGES, Message, check_available, in_language, locale_of, said,  # noqa: E402
                      strerror)
from layout import centre  # noqa: E402
from xserver import XServer, _die_with_parent  # noqa: E402

os.environ.setdefault("LPTPANEL", "lptpanel")
from test_lptpanel import Panel, trace_line  # noqa: E402
from own_settings import use_own_settings_folder  # noqa: E402

use_own_settings_folder()

BOX_NAMES = [f"D{k - 1}, pin {k + 1}" for k in range(1, 9)]
CONTROL_NAMES = ["Alle - Ein", "Alle - Aus"] + BOX_NAMES


class Session:
    """A D-Bus session bus of the test's own, with the AT-SPI bus launcher on it and
    accessibility switched on."""

    def __init__(self, xserver):
        self.runtime_dir = tempfile.TemporaryDirectory()
        self.processes = []
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], xserver.env,
                         stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env = dict(xserver.env, DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=self.runtime_dir.name,
                        GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="0")
        self.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], self.env)
        deadline = time.monotonic() + 20
        while True:
            switched_on = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                 "variant:boolean:true"], env=self.env, capture_output=True)
            if switched_on.returncode == 0:
                break
            if time.monotonic() > deadline:
                raise RuntimeError("the AT-SPI bus did not start: " + switched_on.stderr.decode())
            time.sleep(0.1)

    def spawn(self, command, env, stdout=subprocess.DEVNULL):
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        self.runtime_dir.cleanup()


class Accessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.session = Session(cls.x)
        # pyatspi finds the buses from the environment when it is first imported.
        os.environ.update(DISPLAY=cls.session.env["DISPLAY"],
                          DBUS_SESSION_BUS_ADDRESS=cls.session.env["DBUS_SESSION_BUS_ADDRESS"])
        global pyatspi, role_name
        import pyatspi  # noqa: F401
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        role_name = Atspi.role_get_name

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.x.__exit__()

    def env_in(self, language, language_list=None):
        """The session's environment in the locale language, with LANGUAGE where given."""
        env = in_language(self.session.env, language) if language else dict(self.session.env)
        return dict(env, **({"LANGUAGE": language_list} if language_list else {}))

    def start_panel(self, language=None, language_list=None):
        # The end-to-end tests' reader of the trace, started on this session's buses.
        panel = Panel(types.SimpleNamespace(env=self.env_in(language, language_list)), "--simulate")
        self.addCleanup(panel.kill)
        startup = scenarios.startup_writes()
        self.assertEqual(panel.read_lines(len(startup)), [trace_line(v) for v in startup])
        window = self.x.wait_for_window("Form1", pid=panel.process.pid)
        return panel, window, self.frame_of(panel.process.pid)

    def frame_of(self, pid, timeout=20.0):
        """The application's top-level accessible, as a screen reader finds it on the desktop."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            for application in desktop:
                try:
                    if application is not None and application.get_process_id() == pid and application.childCount:
                        return application[0]
                except Exception:  # an application going away while listed
                    continue
            time.sleep(0.1)
        raise AssertionError(f"no accessible application with pid {pid}")

    def wait_for(self, condition, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(what)
            time.sleep(0.05)

    def test_the_tree_names_and_states(self):
        panel, window, frame = self.start_panel()
        self.assertEqual((frame.getRole(), frame.name), (pyatspi.ROLE_FRAME, "Form1"))
        controls = list(frame)
        self.assertEqual([c.name for c in controls], CONTROL_NAMES, "left to right, in focus order")
        roles = [pyatspi.ROLE_PUSH_BUTTON] * 2 + [pyatspi.ROLE_CHECK_BOX] * 8
        self.assertEqual([c.getRole() for c in controls], roles)
        # The names a screen reader speaks are the installed library's own: AT-SPI 2.46 says
        # "push button", 2.56 "button".
        self.assertEqual([c.getRoleName() for c in [frame] + controls],
                         [role_name(r) for r in [pyatspi.ROLE_FRAME] + roles])
        for control in controls:
            self.assertTrue(control.getState().contains(pyatspi.STATE_FOCUSABLE), control.name)
        focused = lambda: [c.name for c in controls if c.getState().contains(pyatspi.STATE_FOCUSED)]  # noqa: E731
        self.x.xdotool("windowfocus", "--sync", window)  # there is no window manager to activate it
        self.wait_for(lambda: focused() == ["Alle - Ein"], f"the first focus: {focused()}")
        self.x.key(window, "Tab", "Tab")
        self.wait_for(lambda: focused() == ["D0, pin 2"], f"two Tabs on: {focused()}")

        # The states follow the boxes, and so the port.
        checked = lambda: [c.name for c in controls[2:] if c.getState().contains(pyatspi.STATE_CHECKED)]  # noqa: E731
        self.assertEqual(checked(), [])
        self.x.click(window, *centre("box3"))
        self.assertEqual(panel.read_lines(8)[-1], trace_line(251))
        self.wait_for(lambda: checked() == ["D2, pin 4"], f"box 3 checked: {checked()}")
        self.x.click(window, *centre("ein"))
        self.assertEqual(panel.read_lines(1 + 7 * 8)[-1], trace_line(0))
        self.wait_for(lambda: checked() == BOX_NAMES, f"all checked: {checked()}")
        self.x.close_window(window)
        status, rest, _ = panel.finish()
        self.assertEqual((status, rest), (0, ""))

    def test_actions_give_the_writes_of_a_click(self):
        for scenario in scenarios.load():
            with self.subTest(scenario.name):
                panel, window, frame = self.start_panel()
                controls = {name: control for name, control in zip(["ein", "aus"] + [f"box{k}" for k in range(1, 9)],
                                                                    frame)}
                for step, expected in zip(scenario.steps, scenario.writes):
                    action = controls[step].queryAction()
                    names = [action.getName(i) for i in range(action.nActions)]
                    wanted = "Toggle" if step.startswith("box") else "Press"
                    self.assertIn(wanted, names)
                    action.doAction(names.index(wanted))
                    self.assertEqual(panel.read_lines(len(expected)), [trace_line(v) for v in expected],
                                     f"{wanted} on {step}")
                self.x.close_window(window)
                status, rest, _ = panel.finish()
                self.assertEqual((status, rest), (0, ""), "no other write")

    def test_tooltip_shows_near_the_pointer_and_goes_when_it_leaves(self):
        panel, window, _ = self.start_panel()
        tooltip.check_boxes_tooltips(self, self.x, window, centre)
        self.x.close_window(window)
        self.assertEqual(panel.finish()[:2], (0, ""))


    def named(self, accessible, role):
        """The names of accessible's descendants of role, depth first."""
        found = []
        for child in accessible:
            if child is None:
                continue
            if child.getRole() == role:
                found.append(child.name or child.queryText().getText(0, -1) if role == pyatspi.ROLE_LABEL
                             else child.name)
            found += self.named(child, role)
        return found

    def test_names_tooltips_and_message_boxes_in_the_users_language(self):
        """What a screen reader reads, in every language: the boxes' names, a tooltip's text, and
        the message boxes of a start that cannot go on, Qt's own buttons included."""
        # Qt's own word for its Close button, from Qt's catalogues (qt6-translations-l10n).
        qt_close = {ENGLISH: "Close", locale_of("de"): "Schließen", locale_of("fr"): "Fermer"}
        # (name, LANG, LANGUAGE, the language the program speaks): the C locale ignores LANGUAGE,
        # as gettext does, and Qt's own buttons follow the program's choice.
        runs = [(name, language, None, language) for name, language in LANGUAGES.items()]
        runs.append(("C with LANGUAGE=de", "C", "de", ENGLISH))
        for name, locale_name, language_list, language in runs:
            check_available(self, locale_name)
            catalogues = os.path.join(os.path.dirname(os.environ["LPTPANEL"]), "locale")
            words = {key: said(value, language, catalogues) for key, value in {
                "no port": Message("No parallel port at {1}", "888 (0x378)"),
                "no ppdev": Message("The ppdev driver is not loaded"),
                "simulated": Message("Simulated port: each write is printed, no line is switched.")}.items()}
            words["choices"] = [said(Message("Use {1} at {2}", port, address), language, catalogues)
                                for port, address in [("parport0", "0x278"), ("parport1", "0xE010")]]
            words["close"], words["ok"] = qt_close[language], "OK"
            with self.subTest("names and tooltip", language=name):
                panel, window, frame = self.start_panel(locale_name, language_list)
                self.assertEqual(frame.name, "Form1")
                names = ["Alle - Ein", "Alle - Aus"] + [said(Message("D{1}, pin {2}", k - 1, k + 1), language,
                                                                  catalogues) for k in range(1, 9)]
                self.assertEqual([c.name for c in frame], names)
                # On the simulated port every box says so; the buttons add nothing.
                self.assertEqual([c.description for c in frame], ["", ""] + [words["simulated"]] * 8)
                _, tip = tooltip.hover_and_stay(self.x, window, *centre("box1"))
                self.assertIsNotNone(tip, "a tooltip window shows")
                application = frame.parent
                shown = lambda: [text for child in application if child is not None and child.getRole() == pyatspi.ROLE_TOOL_TIP  # noqa: E731
                                 for text in [child.name] + self.named(child, pyatspi.ROLE_LABEL)]
                self.wait_for(lambda: names[2] + "\n" + words["simulated"] in shown(), f"the tooltip reads {shown()}")
                self.x.close_window(window)
                self.assertEqual(panel.finish()[:2], (0, ""))
            if not made_up_machine.namespaces_work():
                continue
            # (case, ports of the made-up machine, headline, buttons, button pressed)
            cases = [
                ("the offer of other ports", {"parport0": "632\t1656\n", "parport1": "57360\t57364\n"},
                 words["no port"], words["choices"] + [words["close"]], words["close"]),
                ("a start-up failure", {"parport0": "888\t1912\n"}, words["no ppdev"], [words["ok"]], words["ok"]),
            ]
            for case, ports, headline, buttons, pressed in cases:
                with self.subTest(case, language=name), tempfile.TemporaryDirectory() as root:
                    panel = Panel(types.SimpleNamespace(env=self.env_in(locale_name, language_list)),
                                  command=lambda argv: made_up_machine.command(root, argv, ports))
                    self.addCleanup(panel.kill)
                    box = self.frame_of(panel.process.pid)
                    self.wait_for(lambda: headline in self.named(box, pyatspi.ROLE_LABEL),
                                  f"the headline among {self.named(box, pyatspi.ROLE_LABEL)}")
                    self.assertEqual(sorted(self.named(box, pyatspi.ROLE_PUSH_BUTTON)), sorted(buttons))
                    button = next(b for b in self.descendants(box) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                  and b.name == pressed)
                    action = button.queryAction()
                    action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))
                    status, out, errors = panel.finish()
                    self.assertEqual((status, out), (1, ""), errors)
                    self.assertIn(f"lptpanel: {headline}: ", errors)

    def test_a_message_box_reads_right_in_a_latin_1_locale(self):
        """In de_DE.ISO-8859-1 the message box holds the same text as in de_DE.UTF-8, the C
        library's words (strerror's, in Latin-1 there) among them, while standard error gets
        Latin-1 bytes."""
        if not made_up_machine.namespaces_work():
            self.skipTest("needs root and mount namespaces")
        latin_1 = "de_DE.ISO-8859-1"
        check_available(self, latin_1)
        seen = {}
        for language in [GERMAN, latin_1]:
            with self.subTest(language=language), tempfile.TemporaryDirectory() as root:
                panel = Panel(types.SimpleNamespace(env=self.session.env), language=language,
                              command=lambda argv: made_up_machine.command(
                                  root, argv, {"parport0": "888\t1912\n"}, dev="mknod -m 666 /dev/parport0 c 99 0"))
                self.addCleanup(panel.kill)
                box = self.frame_of(panel.process.pid)
                self.wait_for(lambda: any("Ger" in text for text in self.named(box, pyatspi.ROLE_LABEL)),
                              f"the detail among {self.named(box, pyatspi.ROLE_LABEL)}")
                seen[language] = self.named(box, pyatspi.ROLE_LABEL)
                button = next(b for b in self.descendants(box) if b.getRole() == pyatspi.ROLE_PUSH_BUTTON)
                action = button.queryAction()
                action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))
                panel.process.wait(timeout=30)
                seen[language, "stderr"] = panel.process.stderr.read().splitlines()[-1]
                panel.process.stderr.close()
        self.assertEqual(seen[latin_1], seen[GERMAN])
        self.assertIn("Ger\u00e4t", " ".join(seen[GERMAN]))
        self.assertIn(strerror(6, GERMAN), " ".join(seen[GERMAN]))
        self.assertEqual(seen[latin_1, "stderr"], seen[GERMAN, "stderr"].decode("utf-8").encode("latin-1"))

    def descendants(self, accessible):
        for child in accessible:
            if child is not None:
                yield child
                yield from self.descendants(child)


if __name__ == "__main__":
    unittest.main(verbosity=2)
