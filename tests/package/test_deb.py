"""The Debian package of one release (LPTPANEL_RELEASE) that scripts/package makes: its files,
control data and binary, and what that release's own validators say of it (lintian,
hardening-check, desktop-file-validate, appstreamcli, man), run in a root of that release."""
import datetime
import gettext
import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from debian_tools import CHECK_ROOT  # noqa: E402
from fresh_root import RELEASES, FreshRoot  # noqa: E402
from language import codes  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hardening import assert_hardened  # noqa: E402

DEB = os.environ["LPTPANEL_DEB"]
RELEASE = os.environ["LPTPANEL_RELEASE"]
VERSION = os.environ["LPTPANEL_VERSION"]
SOURCE = os.environ["LPTPANEL_SOURCE"]
BUILT = os.environ["LPTPANEL_BUILT"]
DIST = os.path.dirname(DEB)

APP_ID = "org.lptpanel.lptpanel"
# What the manual page tells the user to type or look up, in both languages.
COMMANDS_AND_PATHS = ["sudo usermod -aG lp $USER", "sudo modprobe parport_pc ppdev", "lptpanel --port 0xe010",
                      "lptpanel --port /dev/parport1", "lptpanel --simulate", "options parport_pc io=0x378 irq=none",
                      "parport_pc.io=0x378", "parport_pc.irq=none", "/proc/sys/dev/parport/*/base-addr",
                      "/proc/sys/dev/parport/parportN/devices/active", "/usr/lib/modules-load.d/lptpanel.conf",
                      "$XDG_CONFIG_HOME/lptpanel/lptpanel.conf", "~/.config/lptpanel/lptpanel.conf",
                      "/etc/xdg/lptpanel/lptpanel.conf", "/etc/modprobe.d/", "/dev/parportN", "PPCLAIM"]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
FILES = {
    "usr/bin/lptpanel",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
    *(f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in ICON_SIZES),
    "usr/share/man/man1/lptpanel.1.gz",
    *(f"usr/share/man/{code}/man1/lptpanel.1.gz" for code in codes()),
    *(f"usr/share/locale/{code}/LC_MESSAGES/lptpanel.mo" for code in codes()),
    "usr/lib/modules-load.d/lptpanel.conf",
    "usr/share/doc/lptpanel/copyright",
    "usr/share/doc/lptpanel/changelog.Debian.gz",
}
# Where this release's appstreamcli asks for the homepage the project lacks (see
# test_appstream_metainfo).
OVERRIDES = "usr/share/lintian/overrides/lptpanel"
def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)


def translation(area, code, msgid):
    """msgid as po/<area>/<code>.po translates it; None where it does not (the text stays English)."""
    with tempfile.NamedTemporaryFile(suffix=".mo") as mo:
        subprocess.run(["msgfmt", "-o", mo.name, os.path.join(SOURCE, "po", area, code + ".po")], check=True)
        with open(mo.name, "rb") as file:
            translated = gettext.GNUTranslations(file).gettext(msgid)
    return None if translated == msgid else translated


def source_version():
    return run("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"), "-S", "Version").stdout.strip()


PACKAGE_VERSION = f"{source_version()}~deb{RELEASES[RELEASE]}"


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


def fields_of(deb):
    return dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", deb).stdout.splitlines()
                if not line.startswith(" ") and ": " in line)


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
        self.assertEqual(files - {OVERRIDES}, FILES)

    def test_control(self):
        fields = fields_of(DEB)
        self.assertEqual(fields["Package"], "lptpanel")
        self.assertEqual(fields["Version"], PACKAGE_VERSION)
        self.assertEqual(fields["Architecture"], "amd64")
        self.assertEqual(os.path.basename(DEB), f"lptpanel_{PACKAGE_VERSION}_amd64.deb")
        self.assertNotIn("Homepage", fields)
        # From dpkg-shlibdeps, each with its minimum version; that they name the packages
        # which hold the libraries is checked where the package is installed.
        self.assertRegex(fields["Depends"], r"libqt6widgets6\S* \(>= [0-9.]+\)")
        # Native on Wayland desktops, and Qt's own texts in the user's language, wherever
        # recommended packages are installed.
        recommended = [name.strip() for name in fields.get("Recommends", "").split(",")]
        self.assertIn("qt6-wayland", recommended)
        self.assertIn("qt6-translations-l10n", recommended)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", run("readelf", "-d", path("usr/bin/lptpanel")).stdout)
        for library in ["libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6", "libstdc++.so.6", "libc.so.6"]:
            self.assertIn(library, needed)

    def test_debug_symbols_package(self):
        dbgsym = os.path.join(DIST, f"lptpanel-dbgsym_{PACKAGE_VERSION}_amd64.deb")
        fields = fields_of(dbgsym)
        self.assertEqual((fields["Package"], fields["Version"]), ("lptpanel-dbgsym", PACKAGE_VERSION))
        self.assertEqual(fields["Depends"], f"lptpanel (= {PACKAGE_VERSION})")
        build_id = re.search(r"Build ID: ([0-9a-f]+)", run("readelf", "-n", path("usr/bin/lptpanel")).stdout).group(1)
        self.assertEqual(fields["Build-Ids"], build_id)
        listed = run("dpkg-deb", "-c", dbgsym).stdout
        self.assertIn(f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug", listed)

    def test_binary_is_stripped(self):
        sections = run("readelf", "--sections", "--wide", path("usr/bin/lptpanel")).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)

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
        with gzip.open(path("usr/share/doc/lptpanel/changelog.Debian.gz"), "rt") as file:
            versions = re.findall(r"(?m)^lptpanel \(([^)]+)\)", file.read())
        self.assertEqual(versions[:2], [PACKAGE_VERSION, source_version()])
        # The manual page is dated by the changelog, as the whole build is.
        timestamp = int(run("dpkg-parsechangelog", "-l", path("usr/share/doc/lptpanel/changelog.Debian.gz"),
                            "-S", "Timestamp").stdout)
        with gzip.open(path("usr/share/man/man1/lptpanel.1.gz"), "rt") as page:
            title = next(line for line in page if line.startswith(".TH "))
        day = datetime.datetime.fromtimestamp(timestamp, datetime.timezone.utc).strftime("%Y-%m-%d")
        self.assertEqual(title.split()[3], f'"{day}"')
        # po4a writes the German page's date without quotes, as one word needs none.
        with gzip.open(path("usr/share/man/de/man1/lptpanel.1.gz"), "rt") as page:
            title = next(line for line in page if line.startswith(".TH "))
        self.assertEqual(title.split()[3], day)


class Validators(unittest.TestCase):
    """The package's release's own tools, in a root of that release."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("a chroot needs root")
        # The validators of the package's own release, in a root of that release.
        cls.root = FreshRoot(RELEASE, **CHECK_ROOT)
        try:
            os.makedirs(cls.root.file("/tmp/dist"))
            names = [os.path.basename(DEB), f"lptpanel-dbgsym_{PACKAGE_VERSION}_amd64.deb"]
            with open(os.path.join(DIST, f"lptpanel_{source_version()}.dsc")) as dsc:
                names += [f"lptpanel_{source_version()}.dsc",
                          *re.findall(r"(?m)^ [0-9a-f]{32} \d+ (\S+)$", dsc.read())]
            for name in names:
                shutil.copyfile(os.path.join(DIST, name), cls.root.file(f"/tmp/dist/{name}"))
            cls.names = names
            cls.run_in_root(["dpkg-deb", "-x", f"/tmp/dist/{os.path.basename(DEB)}", "/tmp/package"])
        except BaseException:
            cls.root.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.root.remove()

    @classmethod
    def run_in_root(cls, command, check=True, **kwargs):
        return cls.root.run(command, timeout=600, check=check, **kwargs)

    def test_lintian_no_errors_no_warnings(self):
        status, out, err = self.run_in_root(
            ["lintian", "--fail-on", "error,warning", *(f"/tmp/dist/{name}" for name in self.names
                                                       if name.endswith((".deb", ".dsc")))], check=False)
        self.assertEqual(status, 0, out + err)
        self.assertNotRegex(out, r"(?m)^[EW]: ")

    def test_hardening_every_feature(self):
        assert_hardened(self, lambda command: self.run_in_root(command, check=False), "/tmp/package/usr/bin/lptpanel")

    def test_desktop_entry(self):
        entry = f"/tmp/package/usr/share/applications/{APP_ID}.desktop"
        status, out, err = self.run_in_root(["desktop-file-validate", entry], check=False)
        self.assertEqual((status, out + err), (0, ""))
        with open(self.root.file(entry)) as file:
            keys = dict(line.rstrip("\n").split("=", 1) for line in file if "=" in line)
        # The real port: a menu entry that simulated would mislead.
        self.assertEqual(keys["Exec"], "lptpanel")
        self.assertEqual(keys["Icon"], APP_ID)
        self.assertEqual(keys["Terminal"], "false")
        # In each language as far as its catalogue goes (German all the way); the program's name stays.
        for code in codes():
            self.assertNotIn(f"Name[{code}]", keys)
            for key in ["GenericName", "Comment", "Keywords"]:
                with self.subTest(key, language=code):
                    self.assertEqual(keys.get(f"{key}[{code}]"), translation("data", code, keys[key]))
                    if code == "de":
                        self.assertIn(f"{key}[de]", keys)

    def test_appstream_metainfo(self):
        metainfo = f"/tmp/package/usr/share/metainfo/{APP_ID}.metainfo.xml"
        status, out, err = self.run_in_root(
            ["appstreamcli", "validate", "--no-net", "--pedantic", "--no-color", metainfo], check=False)
        # The project has no web site: where this release's appstreamcli asks for a homepage,
        # that is the one warning.
        problems = set(re.findall(r"(?m)^[EW]: \S+: (\S+)", out))
        self.assertLessEqual(problems, {"url-homepage-missing"}, out + err)
        self.assertEqual(status != 0, bool(problems), out + err)
        # lintian reports that warning of appstreamcli's; the package says why.
        overridden = os.path.exists(path(OVERRIDES))
        self.assertEqual(overridden, bool(problems))
        if overridden:
            with open(path(OVERRIDES)) as file:
                self.assertEqual(file.read(), "lptpanel: appstream-metadata-validation-failed *\n")
        component = ElementTree.parse(self.root.file(metainfo)).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        self.assertEqual(component.findtext("provides/binary"), "lptpanel")
        self.assertEqual(component.find("releases/release").get("version"), VERSION)
        self.assertEqual(component.find("content_rating").get("type"), "oars-1.1")
        # In each language as far as its catalogue goes (German all the way): the summary, each
        # paragraph and keyword; the program's name stays.
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        self.assertEqual([name.get(lang) for name in component.findall("name")], [None])
        for code in codes():
            with self.subTest(language=code):
                summary = component.find(f"summary[@{lang}='{code}']")
                self.assertEqual(None if summary is None else summary.text,
                                 translation("data", code, component.findtext("summary")))
                for parent in ["description", "keywords", "releases/release/description"]:
                    for element in component.findall(parent):
                        languages = [child.get(lang) for child in element]
                        if code == "de":
                            self.assertEqual(languages.count(code), languages.count(None), parent)
                        else:
                            self.assertLessEqual(languages.count(code), languages.count(None), parent)
        self.assertIn("„Alle - Ein“", "".join(component.find("description").itertext()))

    def assert_manual_page(self, text, sections, sentences):
        """The page as man shows it at 80 columns."""
        self.assertIn(f"lptpanel {VERSION}", text)
        for section in sections:
            self.assertRegex(text, rf"(?m)^{section}$")
        # Every option of the program's own help is documented.
        options = set()
        for line in run(BUILT, "--help", env={**os.environ, "LC_ALL": "C.UTF-8", "LANGUAGE": ""}).stdout.splitlines():
            # The usage line, and the first column of the option list.
            if line.startswith("Usage:") or line.lstrip().startswith("-"):
                column = line if line.startswith("Usage:") else re.split(r"\s{2,}", line.strip())[0]
                options.update(re.findall(r"(?<![\w-])--?[a-z][\w-]*", column))
        self.assertIn("--simulate", options)
        for option in options:
            self.assertRegex(text, rf"(?<![\w-]){re.escape(option)}(?![\w-])", f"{option} undocumented")
        for needed in ["/proc/sys/dev/parport/*/base-addr", "/dev/parportN", "sudo usermod -aG lp $USER",
                       "sudo modprobe parport_pc ppdev", "/usr/lib/modules-load.d/lptpanel.conf",
                       "lptpanel --port 0xe010", *sentences]:
            self.assertIn(needed, " ".join(re.sub(r"\u2010\n\s*", "", text).split()))
        # A user types what the page shows: each command, path and option whole on one line,
        # none hyphenated, none split, at 80 columns.
        lines = text.splitlines()
        for whole in COMMANDS_AND_PATHS:
            self.assertTrue(any(whole in line for line in lines), f"{whole!r} is broken over two lines")
        self.assertEqual([line for line in lines if len(line) > 80], [])
        # The box, line and pin table, one row per box.
        for box in range(1, 9):
            self.assertRegex(text, rf"(?m)^\s+{box}\s+D{box - 1}\s+{box + 1}\s+{2 ** (box - 1)}\s*$")

    def test_manual_page(self):
        page = "/tmp/package/usr/share/man/man1/lptpanel.1.gz"
        _, text, err = self.run_in_root(["man", "--warnings", "-l", page], env={"MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
        self.assertEqual(err, "")
        self.assert_manual_page(text, ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "WHAT THE LINES DO", "EXIT STATUS",
                                       "FILES", "EXAMPLES"],
                                ["intermediate patterns switch lines that end where they began",
                                 "Before lptpanel starts"])

    def test_manual_page_by_language(self):
        # As a user looks it up: man -L LL finds each language's page beside the English one,
        # which stays the page of every other language (Italian here, which has none).
        expected = {"en": "NAME", "C": "NAME", "it": "NAME", "de_DE.UTF-8": translation("man", "de", "NAME")}
        expected.update({code: translation("man", code, "NAME") or "NAME" for code in codes()})
        found = {}
        for language in expected:
            _, text, err = self.run_in_root(["man", "--warnings", "-L", language, "lptpanel"],
                                            env={"MANWIDTH": "80", "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                                                 "MANPATH": "/tmp/package/usr/share/man"})
            self.assertEqual(err, "", language)
            found[language] = text.splitlines()[2]
        self.assertEqual(found, expected)
        _, text, _ = self.run_in_root(["man", "--warnings", "-L", "de", "lptpanel"],
                                      env={"MANWIDTH": "80", "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                                           "MANPATH": "/tmp/package/usr/share/man"})
        self.assert_manual_page(text, ["BEZEICHNUNG", "ÜBERSICHT", "BESCHREIBUNG", "OPTIONEN",
                                       "VERHALTEN DER LEITUNGEN", "RECHTE UND TREIBER", "EXIT-STATUS", "DATEIEN",
                                       "BEISPIELE", "SIEHE AUCH"],
                                ["Unterwegs schalten Zwischenmuster Leitungen, die dort enden, wo sie begannen",
                                 "Bevor lptpanel startet", "„Alle - Ein“", "„Alle - Aus“", "„Form1“"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
