"""lptpanel.exe under Wine as assistive software and the keyboard meet it: names through MSAA
(oleacc, read by a client of the tests' own), tooltips under real pointer movement, and the
keyboard table shared with the Linux tests.

Run one group:  python3 test_panel_access_wine.py Accessibility|Keyboard
Needs what test_lptpanel_wine.py needs, and LPTPANEL_ACCESSIBILITY_CLIENT."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_lptpanel_wine import Wine_Test  # noqa: E402  (puts tests/support on the path)
import keyboard  # noqa: E402
import tooltip  # noqa: E402
from language import LANGUAGES, Message, check_available, said  # noqa: E402
from layout import centre  # noqa: E402

ACCESSIBILITY_CLIENT = os.environ.get("LPTPANEL_ACCESSIBILITY_CLIENT")

ROLE_SYSTEM_CLIENT = 0x0A
ROLE_SYSTEM_PUSHBUTTON = 0x2B
ROLE_SYSTEM_CHECKBUTTON = 0x2C
STATE_SYSTEM_CHECKED = 0x10

CONTROLS = [("Alle - Ein", "Alle - Ein"), ("Alle - Aus", "Alle - Aus")] + [
    ("Check1", f"D{k - 1}, pin {k + 1}") for k in range(1, 9)]


class Accessibility(Wine_Test):
    def read_msaa(self):
        """{label: (window text, accessible name, role, state, standard role, standard state)} as the
        client reads them."""
        result = subprocess.run(["wine", ACCESSIBILITY_CLIENT], env=self.session.env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        table = {}
        for line in result.stdout.decode("utf-8").splitlines():
            label, text, name, *numbers = line.rstrip("\r").split("\t")
            table[label] = (text, name, *map(int, numbers))
        return table

    def test_names_through_msaa_and_the_window_texts(self):
        panel, window = self.start_panel()
        table = self.read_msaa()
        self.assertEqual(table.pop("window")[:2], ("Form1", "Form1"))
        self.assertEqual(sorted(table), [str(100 + i) for i in range(10)], "ten controls, no others")
        for i, (text, name) in enumerate(CONTROLS):
            with self.subTest(name):
                got_text, got_name, role, state, standard_role, standard_state = table[str(100 + i)]
                self.assertEqual((got_text, got_name), (text, name))
                # The system's own role and state stay (Wine 8 calls every control a client;
                # Windows has push buttons and check buttons).
                self.assertEqual((role, state), (standard_role, standard_state))
                self.assertIn(role, (ROLE_SYSTEM_PUSHBUTTON if i < 2 else ROLE_SYSTEM_CHECKBUTTON, ROLE_SYSTEM_CLIENT))
                self.assertFalse(state & STATE_SYSTEM_CHECKED)
        self.click(window, "box3")
        self.assertEqual(panel.read_writes(8), [255, 255] + [251] * 6)
        after = self.read_msaa()
        for label, row in after.items():
            self.assertEqual(row[2:4], row[4:6], f"{label}: role and state as the system's own")
        if after["104"][2] == ROLE_SYSTEM_CHECKBUTTON:  # where the system reports check states
            checked = {label for label, row in after.items() if row[3] & STATE_SYSTEM_CHECKED}
            self.assertEqual(checked, {"104"}, "box 3 reads as checked")
        self.close_and_expect_no_write(panel, window)

    def test_names_held_across_the_close(self):
        """A screen reader that holds a control's object and asks its name while and after the
        window closes gets the name or a failure, never another text: with Wine's heap checking
        on, a name read from freed memory would show as U+FEEE."""
        panel, window = self.start_panel(extra_env={"WINEDEBUG": "warn+heap"})
        result = subprocess.run(["wine", ACCESSIBILITY_CLIENT, "across-close"], env=self.session.env,
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        answers = {}
        for line in result.stdout.decode("utf-8", errors="replace").split("\r\n"):
            if not line:
                continue
            label, kind, value = line.split("\t", 2)
            answers.setdefault(label, []).append((kind, value))
        names = dict(zip((str(100 + i) for i in range(len(CONTROLS))), (name for _, name in CONTROLS)))
        self.assertEqual(sorted(answers), sorted(names))
        for label, seen in answers.items():
            with self.subTest(label):
                self.assertEqual(seen[0], ("name", names[label]), "before the close")
                # The boxes' objects are the panel's; the buttons' are the system's own, which
                # may answer an empty name once their window has gone.
                allowed = {names[label]} if names[label].startswith("D") else {names[label], ""}
                for kind, value in seen:
                    if kind == "name":
                        self.assertIn(value, allowed)
                self.assertIn("error", [kind for kind, _ in seen], "the object fails once its program has gone")
        status, rest, errors = panel.finish()
        self.assertEqual((status, rest), (0, []))
        self.assertNotIn("lptpanel:", errors)

    def read_dialog(self, title):
        """[(window class, window text, accessible name)] of the top-level window title and its
        children, as the client reads them."""
        result = subprocess.run(["wine", ACCESSIBILITY_CLIENT, "dialog", title], env=self.session.env,
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return [tuple(line.rstrip("\r").split("\t")) for line in result.stdout.decode("utf-8").splitlines()]

    def test_names_and_message_boxes_in_the_users_language(self):
        """In each UI language: the boxes' names as MSAA reads them, and the message boxes of a
        missing library and of a bad --port (with the usage) as the user sees them, their one
        line on standard error the same. The texts are the built catalogues'."""
        catalogues = os.path.join(os.path.dirname(os.environ["LPTPANEL_EXE"]), "locale")
        texts = {language: {
            "names": [said(Message("D{1}, pin {2}", k - 1, k + 1), language, catalogues) for k in range(1, 9)],
            "not found": said(Message("inpout32.dll not found"), language, catalogues),
            "bad value": said(Message("{1} '{2}' is not an I/O address (decimal, or hexadecimal with 0x)", "--port",
                                      "lpt1"), language, catalogues),
            "usage": said(Message("Usage: lptpanel [--port ADDRESS]\n"), language, catalogues).rstrip("\n")}
            for language in LANGUAGES.values()}
        cases = []
        for name, language in LANGUAGES.items():
            check_available(self, language)
            words = texts[language]
            cases += [(f"names, {name}", language, None, None, None, None),
                      (f"a missing library, {name}", language, dict(library=None), words["not found"], 1, None),
                      (f"a bad --port, {name}", language, dict(arguments=["--port", "lpt1"]), words["bad value"], 2,
                       words["usage"])]
        for _, language, options, headline, status, usage in self.cases(cases):
            ui_language = {"LANG": language}
            if options is None:
                panel, window = self.start_panel(extra_env=ui_language)
                table = self.read_msaa()
                self.assertEqual(table.pop("window")[:2], ("Form1", "Form1"))
                expected = ["Alle - Ein", "Alle - Aus"] + texts[language]["names"]
                self.assertEqual([table[str(100 + i)][1] for i in range(10)], expected)
                self.close_and_expect_no_write(panel, window)
                continue
            panel = self.start(extra_env=ui_language, **options)
            self.x.wait_for_window("lptpanel")
            listed = self.read_dialog("lptpanel")
            texts_shown = " ".join(text for _, text, _ in listed).replace("\\n", " ")
            self.assertIn(headline, texts_shown)
            if usage:
                self.assertIn(usage, texts_shown)
            self.assertIn("OK", [text.replace("&", "") for kind, text, _ in listed if kind == "Button"])
            self.x.key(self.x.wait_for_window("lptpanel"), "Return")
            got_status, calls, errors = panel.finish()
            self.assertEqual((got_status, calls), (status, []))
            self.assertTrue(errors.startswith(f"lptpanel: {headline}"), errors)

    def test_help_lines_up_with_its_commands_whole(self):
        """--help in each UI language: each option's text beside it, all of them starting in one
        column right of the widest option, every line inside the dialog's margins, and each command
        whole on one line."""
        catalogues = os.path.join(os.path.dirname(os.environ["LPTPANEL_EXE"]), "locale")
        for _, language in self.cases([(name, language) for name, language in LANGUAGES.items()]):
            check_available(self, language)
            options = [said(Message(text), language, catalogues).split("\t")[0] for text in (
                "--port ADDRESS\tuse the parallel port at this I/O base address, decimal or hexadecimal with 0x, such "
                "as a PCIe card's (Device Manager, the port's Properties, Resources: the first I/O range): lptpanel "
                "--port 0xE010\n", "-h, --help\tshow this help\n", "--version\tshow the version\n")]
            panel = self.start(extra_env={"LANG": language}, arguments=["--help"])
            self.x.wait_for_window("lptpanel")
            result = subprocess.run(["wine", ACCESSIBILITY_CLIENT, "dialog-places", "lptpanel"], env=self.session.env,
                                    capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            rows = [line.rstrip("\r").split("\t") for line in result.stdout.decode("utf-8").splitlines()]
            # The OK button ends where the dialog's margin begins.
            edge = max(tuple(map(int, place.split()))[2] for kind, _, _, place in rows[1:] if kind == "Button")
            statics = [(text, tuple(map(int, place.split()))) for kind, text, _, place in rows[1:] if kind == "Static"]
            found = {text: place for text, place in statics if text in options}
            self.assertEqual(sorted(found), sorted(options), "each option a text of its own")
            beside = [min((p for t, p in statics if p[1] == place[1] and p[0] > place[0]), default=None)
                      for place in found.values()]
            self.assertNotIn(None, beside, "a text beside each option")
            self.assertEqual(len({place[0] for place in beside}), 1, f"the texts in one column: {beside}")
            self.assertGreater(beside[0][0], max(place[2] for place in found.values()), "right of every option")
            for text, place in statics:
                self.assertLessEqual(place[2], edge + 1, f"{text!r} inside the dialog")
            self.assertTrue(any("lptpanel --port 0xE010" in text for text, _ in statics), "the command whole")
            self.x.key(self.x.wait_for_window("lptpanel"), "Return")
            self.assertEqual(panel.finish()[:2], (0, []))

    def test_tooltip_shows_near_the_pointer_and_goes_when_it_leaves(self):
        panel, window = self.start_panel()
        tooltip.check_boxes_tooltips(self, self.x, window, centre)
        self.close_and_expect_no_write(panel, window)


class Keyboard(Wine_Test):
    def test_keyboard_table(self):
        for _, case in self.cases([(c.name, c) for c in keyboard.load()]):
            panel, window = self.start_panel()
            for keys, expected in zip(case.keys, case.writes):
                self.x.key(window, *keys)
                self.assertEqual(panel.read_writes(len(expected)), expected, f"keys {keys}")
            # A step that writes nothing shows here at the latest: nothing more may come.
            self.close_and_expect_no_write(panel, window)


if __name__ == "__main__":
    unittest.main(verbosity=2)
