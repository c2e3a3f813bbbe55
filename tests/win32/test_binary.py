"""lptpanel.exe as a file: a 32-bit GUI program that needs nothing but the system's own DLLs
(inpout32.dll is loaded at run time, not imported), with its manifest and version resource."""
import os
import re
import unittest

import pe_imports

LPTPANEL_EXE = os.environ["LPTPANEL_EXE"]
OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")

# DLLs that every 32-bit Windows has in its system folder.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll", "advapi32.dll",
               "shell32.dll", "ole32.dll",
               # The devices and their I/O resources, before the first write.
               "setupapi.dll"}


class Binary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = pe_imports.headers(OBJDUMP, LPTPANEL_EXE)
        cls.imports = pe_imports.parse(cls.headers)
        with open(LPTPANEL_EXE, "rb") as exe:
            cls.content = exe.read()

    def test_pe32_i386_gui(self):
        for pattern in [r"file format pei-i386", r"Magic\s+010b\s+\(PE32\)", r"Subsystem\s+00000002\s+\(Windows GUI\)"]:
            with self.subTest(pattern):
                self.assertRegex(self.headers, pattern)

    def test_imports_only_system_dlls(self):
        imported = set(self.imports)
        self.assertIn("kernel32.dll", imported, "the import table was read")
        self.assertNotIn("inpout32.dll", imported, "looked up at the first write, not at start")
        self.assertEqual(imported - SYSTEM_DLLS, set(), "no runtime DLLs (libstdc++, libgcc, winpthread)")

    def test_unicode_api(self):
        functions = {name for names in self.imports.values() for name in names}
        for wide in ["CreateWindowExW", "MessageBoxW", "LoadLibraryExW", "GetMessageW"]:
            with self.subTest(wide):
                self.assertIn(wide, functions)
                self.assertNotIn(wide[:-1] + "A", functions)

    def test_manifest(self):
        manifest = re.search(rb"<assembly .*?</assembly>", self.content, re.DOTALL)
        self.assertIsNotNone(manifest, "an application manifest is embedded")
        text = manifest.group(0).decode()
        self.assertRegex(text, r'name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"')
        # Per monitor (V2) where Windows has it, else aware of the system's DPI; never the
        # first per-monitor mode of Windows 8.1, which leaves the title bar unscaled.
        self.assertRegex(text, r"<dpiAware [^>]*>true</dpiAware>", "system DPI aware before Windows 10")
        self.assertRegex(text, r'<dpiAwareness xmlns="http://schemas\.microsoft\.com/SMI/2016/WindowsSettings">'
                               r"PerMonitorV2, System</dpiAwareness>")
        self.assertNotIn("true/pm", text)

    def test_version_resource(self):
        version = os.environ.get("LPTPANEL_VERSION", "1.1.0")
        for key, value in [("FileVersion", version), ("ProductName", "lptpanel"),
                           ("OriginalFilename", "lptpanel.exe")]:
            with self.subTest(key):
                entry = (key + "\0").encode("utf-16-le")
                position = self.content.find(entry)
                self.assertNotEqual(position, -1, f"{key} in the version resource")
                self.assertIn((value + "\0").encode("utf-16-le"), self.content[position:position + 200])


if __name__ == "__main__":
    unittest.main(verbosity=2)
