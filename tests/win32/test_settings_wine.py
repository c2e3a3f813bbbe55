"""The settings file through lptpanel.exe under Wine: every row of the table of file bytes
(settings_table) as lptpanel.ini goes for the same port, or ends with the same error, as on
Linux; every row of the table of port choices goes for its port or error; and a folder or an
over-size file in its place is refused with status 2.

Run one group:  python3 test_settings_wine.py Settings_Table|Settings_Table_2|Settings_Table_3|Port_Choice_Table
(the rows shared out among the three, so that they run side by side)"""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_lptpanel_wine  # noqa: E402  (puts tests/support on the path)
import wine  # noqa: E402
import settings_table  # noqa: E402


def problem_text(problem, name):
    """What the program says of a value (called name) that is no port."""
    kind, *facts = problem
    if kind == "not an address":
        return f"{name} '{facts[0]}' is not an I/O address (decimal, or hexadecimal with 0x)"
    if kind == "out of range":
        return f"{name} {facts[0]} is out of range: an I/O address is 1 to 65535 (0xFFFF)"
    if kind == "empty":
        return f"{name} needs an I/O address"
    raise ValueError(kind)


def expected_line(expectation, file):
    """The program's one line on standard error for an expectation that is an error."""
    if expectation[0] == "file":
        return "lptpanel: " + expectation[1].format(file=file)
    return f"lptpanel: {file}: " + problem_text(expectation, "port")


class Rows:
    """Every third row of the table, from the part-th on."""
    part = 0
    message_box = test_lptpanel_wine.Port_Settings.message_box

    def start_with_ini(self, data, **options):
        """lptpanel.exe with data, bytes as they stand, as its lptpanel.ini."""
        with open(os.path.join(self.make_folder("program"), "lptpanel.ini"), "wb") as file:
            file.write(data)
        return options

    def test_every_row(self):
        for name, data, expectation in self.cases(settings_table.ROWS[self.part::3]):
            ini = wine.windows_path(os.path.join(self.folder, "program", "lptpanel.ini"))
            if expectation[0] == "port":
                panel, window = self.start_panel(address=expectation[1], **self.start_with_ini(data))
                self.close_and_expect_no_write(panel, window)
            else:
                status, calls, errors = self.message_box(self.start_with_ini(data))
                self.assertEqual((status, calls), (2, []), "status 2 and no write")
                self.assertEqual(errors, expected_line(expectation, ini) + "\n")


class Settings_Table(Rows, test_lptpanel_wine.Wine_Test):
    def test_a_folder_is_refused(self):
        os.makedirs(os.path.join(self.make_folder("program"), "lptpanel.ini"))
        status, calls, errors = self.message_box({})
        ini = wine.windows_path(os.path.join(self.folder, "program", "lptpanel.ini"))
        self.assertEqual((status, calls), (2, []))
        self.assertEqual(errors, f"lptpanel: Cannot read {ini}: it is a folder, not a settings file.\n")


    def test_a_socket_is_refused_with_the_systems_words_or_its_number(self):
        """Wine has no text for the error a socket gives: the number alone, with no empty gap."""
        import socket
        path = os.path.join(self.make_folder("program"), "lptpanel.ini")
        listener = socket.socket(socket.AF_UNIX)
        listener.bind(path)
        self.addCleanup(listener.close)
        status, calls, errors = self.message_box({})
        ini = wine.windows_path(path)
        self.assertEqual((status, calls), (2, []))
        self.assertRegex(errors, rf"^lptpanel: Cannot read {re.escape(ini)}: ([^ (][^\n]* \(error \d+\)|error \d+)\n$")


class Settings_Table_2(Rows, test_lptpanel_wine.Wine_Test):
    part = 1


class Settings_Table_3(Rows, test_lptpanel_wine.Wine_Test):
    part = 2


class Port_Choice_Table(test_lptpanel_wine.Wine_Test):
    """Which port a start goes for: every row of settings_table.CHOICES, lptpanel.ini the user's
    file; a port is checked by a click's writes, as the chosen port scenarios do."""
    message_box = test_lptpanel_wine.Port_Settings.message_box

    def test_every_row(self):
        for name, arguments, ini_text, _, expectation in self.cases(settings_table.choices_for("windows")):
            options = dict(arguments=arguments, ini=ini_text)
            whose, *facts = expectation
            if whose == "port":
                panel, window = self.start_panel(address=facts[0], **options)
                self.click(window, "box8")
                self.assertEqual(panel.read_writes(8), [255] * 7 + [127])
                self.close_and_expect_no_write(panel, window)
                continue
            status, calls, errors = self.message_box(options)
            self.assertEqual((status, calls), (2, []), "status 2 and no write")
            if whose == "--port":
                self.assertEqual(errors, f"lptpanel: {problem_text(facts[0], '--port')}\n")
            else:
                ini = wine.windows_path(os.path.join(self.folder, "program", "lptpanel.ini"))
                self.assertEqual(errors, f"lptpanel: {ini}: {problem_text(facts[0], 'port')}\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
