"""The Debian package that scripts/package makes: its files, control data and binary, and what
Debian's own validators say of it (lintian, hardening-check, desktop-file-validate,
appstreamcli, man)."""
import gzip
import io
import os
import re
import struct
import subprocess
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

DEB = os.environ["LPTPANEL_DEB"]
VERSION = os.environ["LPTPANEL_VERSION"]
SOURCE = os.environ["LPTPANEL_SOURCE"]
BUILT = os.environ["LPTPANEL_BUILT"]

APP_ID = "org.lptpanel.lptpanel"
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
FILES = {
    "usr/bin/lptpanel",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in ICON_SIZES),
    "usr/share/man/man1/lptpanel.1.gz",
    "usr/lib/modules-load.d/lptpanel.conf",
    "usr/share/doc/lptpanel/copyright",
    "usr/share/doc/lptpanel/changelog.gz",
}

# Control-flow protection (-fcf-protection) is not among Debian 12's build hardening features
# (dpkg-buildflags), and hardening-check of Debian 12 fails every binary without it.
HARDENING_CHECK = ["hardening-check", "--nocfprotection"]


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def setUpModule():
    if not os.path.exists(DEB):
        raise AssertionError(f"{DEB} is missing: scripts/package makes it")
    global ROOT, TEMP
    TEMP = tempfile.TemporaryDirectory()
    ROOT = TEMP.name
    subprocess.run(["dpkg-deb", "-x", DEB, ROOT], check=True)


def tearDownModule():
    TEMP.cleanup()


def path(name):
    return os.path.join(ROOT, name)


class Contents(unittest.TestCase):
    def test_files_owners_and_modes(self):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", DEB], check=True, capture_output=True).stdout
        files = set()
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            for member in archive.getmembers():
                name = member.name.removeprefix("./")
                with self.subTest(name=name):
                    self.assertEqual((member.uid, member.gid), (0, 0))
                    if member.isdir():
                        self.assertEqual(member.mode, 0o755)
                    else:
                        self.assertTrue(member.isfile(), "only plain files and folders")
                        files.add(name)
                        self.assertEqual(member.mode, 0o755 if name == "usr/bin/lptpanel" else 0o644)
        self.assertEqual(files, FILES)

    def test_control(self):
        fields = dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", DEB).stdout.splitlines()
                      if not line.startswith(" ") and ": " in line)
        self.assertEqual(fields["Package"], "lptpanel")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertEqual(os.path.basename(DEB), f"lptpanel_{VERSION}_amd64.deb")
        depends = [alternative.split()[0] for alternative in fields["Depends"].split(", ")]
        # From dpkg-shlibdeps: every library the binary links, with its minimum version.
        for library in ["libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6"]:
            self.assertIn(library, depends)
        self.assertRegex(fields["Depends"], r"libqt6widgets6 \(>= [0-9.]+\)")
        # Loaded at run time, so no linker sees it: Qt's X11 platform plugin (and its GL
        # integration) must come with a package the .deb depends on.
        for plugin in ["platforms/libqxcb.so", "xcbglintegrations"]:
            owner = run("dpkg-query", "-S", f"/usr/lib/x86_64-linux-gnu/qt6/plugins/{plugin}").stdout
            self.assertIn(owner.split(":")[0], depends, plugin)

    def test_binary_is_stripped_and_answers(self):
        sections = run("readelf", "--sections", "--wide", path("usr/bin/lptpanel")).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)
        self.assertEqual(run(path("usr/bin/lptpanel"), "--version").stdout, f"lptpanel {VERSION}\n")

    def test_hardening_of_the_package_and_the_source_build(self):
        for binary in [path("usr/bin/lptpanel"), BUILT]:
            with self.subTest(binary=binary):
                result = run(*HARDENING_CHECK, binary)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                for feature in ["Position Independent Executable", "Stack protected",
                                "Fortify Source functions", "Read-only relocations", "Immediate binding"]:
                    self.assertRegex(result.stdout, rf"{feature}: yes")

    def test_modules_load_entry_loads_ppdev(self):
        with open(path("usr/lib/modules-load.d/lptpanel.conf")) as file:
            modules = [line.strip() for line in file if line.strip() and not line.startswith(("#", ";"))]
        self.assertEqual(modules, ["ppdev"])

    def test_icons(self):
        with open(path(f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"), "rb") as installed, \
                open(os.path.join(SOURCE, "data/lptpanel.svg"), "rb") as artwork:
            self.assertEqual(installed.read(), artwork.read())
        for size in ICON_SIZES:
            with self.subTest(size=size), open(path(f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"), "rb") as png:
                header = png.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))

    def test_copyright_and_changelog(self):
        with open(path("usr/share/doc/lptpanel/copyright")) as file:
            copyright = file.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Copyright: 2026 the lptpanel authors\nLicense: MIT\n", copyright)
        # The licence text is the LICENSE file's, as deb822 continuation lines.
        with open(os.path.join(SOURCE, "LICENSE")) as file:
            licence = file.read()
        permission = licence[licence.index("Permission is hereby"):].strip()
        folded = "\n".join(" " + line if line else " ." for line in permission.splitlines())
        self.assertIn("License: MIT\n" + folded + "\n", copyright)
        self.assertIn("Copyright (c) 2026 the lptpanel authors", licence)
        self.assertIn("GNU Lesser", copyright)
        self.assertIn("GCC Runtime", copyright)
        with gzip.open(path("usr/share/doc/lptpanel/changelog.gz"), "rt") as file:
            changelog = file.read()
        version = run("dpkg-parsechangelog", "-l", "-", "-S", "Version", input=changelog).stdout.strip()
        self.assertEqual(version, VERSION)


class Validators(unittest.TestCase):
    def test_lintian_no_errors_no_warnings(self):
        result = subprocess.run(["lintian", "--fail-on", "error,warning", DEB],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ")

    def test_desktop_entry(self):
        entry = path(f"usr/share/applications/{APP_ID}.desktop")
        result = run("desktop-file-validate", entry)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        with open(entry) as file:
            keys = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
        # The real port: a menu entry that simulated would mislead.
        self.assertEqual(keys["Exec"], "lptpanel")
        self.assertEqual(keys["Icon"], APP_ID)
        self.assertEqual(keys["Terminal"], "false")

    def test_appstream_metainfo(self):
        metainfo = path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", metainfo)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ")
        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("provides/binary"), "lptpanel")
        self.assertEqual(component.find("releases/release").get("version"), VERSION)
        self.assertTrue(component.findtext("screenshots/screenshot/image").endswith("lptpanel-linux.png"))
        self.assertEqual(component.find("content_rating").get("type"), "oars-1.1")

    def test_manual_page(self):
        page = path("usr/share/man/man1/lptpanel.1.gz")
        result = run("man", "--warnings", "-l", page, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        text = result.stdout
        self.assertIn(f"lptpanel {VERSION}", text)
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "WHAT THE LINES DO", "EXIT STATUS",
                        "FILES", "EXAMPLES"]:
            self.assertRegex(text, rf"(?m)^{section}$")
        # Every option of the program's own help is documented.
        options = set()
        for line in run(BUILT, "--help").stdout.splitlines():
            # The usage line, and the first column of the option list.
            if line.startswith("Usage:") or line.lstrip().startswith("-"):
                column = line if line.startswith("Usage:") else re.split(r"\s{2,}", line.strip())[0]
                options.update(re.findall(r"(?<![\w-])--?[a-z][\w-]*", column))
        self.assertIn("--simulate", options)
        for option in options:
            self.assertRegex(text, rf"(?<![\w-]){re.escape(option)}(?![\w-])", f"{option} undocumented")
        for needed in ["/proc/sys/dev/parport/*/base-addr", "/dev/parportN", "sudo usermod -aG lp $USER",
                       "sudo modprobe parport_pc ppdev", "/usr/lib/modules-load.d/lptpanel.conf",
                       "lptpanel --port 0xe010", "intermediate patterns switch lines that end where they began",
                       "Before lptpanel starts"]:
            self.assertIn(needed, " ".join(re.sub(r"\u2010\n\s*", "", text).split()))
        # The box, line and pin table, one row per box.
        for box in range(1, 9):
            self.assertRegex(text, rf"(?m)^\s+{box}\s+D{box - 1}\s+{box + 1}\s+{2 ** (box - 1)}\s*$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
