"""The Debian packages of one release (LPTPANEL_RELEASE) that scripts/package makes, lptpanel and
lptctl (for machines without a desktop, which the panel depends on): their files, control data
and binaries, and what that release's own validators say of them (lintian, hardening-check,
desktop-file-validate, appstreamcli, man), run in a root of that release."""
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".ci"))
from debian_tools import CHECK_ROOT  # noqa: E402
from fresh_root import RELEASES, FreshRoot  # noqa: E402
from language import codes  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hardening import assert_hardened  # noqa: E402
from inputs import require  # noqa: E402

DEB = os.environ["LPTPANEL_DEB"]
CTL_DEB = os.environ["LPTPANEL_CTL_DEB"]
RELEASE = os.environ["LPTPANEL_RELEASE"]
VERSION = os.environ["LPTPANEL_VERSION"]
SOURCE = os.environ["LPTPANEL_SOURCE"]
BUILT = os.environ["LPTPANEL_BUILT"]
DIST = os.path.dirname(DEB)
# Before any root or tool: what the test reads is there.
require(DEB, CTL_DEB)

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
    "usr/share/doc/lptpanel/copyright",
    "usr/share/doc/lptpanel/changelog.Debian.gz",
}
# What both programs need of the system, and lptctl itself.
CTL_FILES = {
    "usr/bin/lptctl",
    "usr/share/man/man1/lptctl.1.gz",
    *(f"usr/share/man/{code}/man1/lptctl.1.gz" for code in codes()),
    "usr/share/bash-completion/completions/lptctl",
    *(f"usr/share/locale/{code}/LC_MESSAGES/lptpanel.mo" for code in codes()),
    "usr/lib/modules-load.d/lptpanel.conf",
    "usr/share/doc/lptctl/copyright",
    "usr/share/doc/lptctl/changelog.Debian.gz",
    "usr/share/doc/lptctl/README.Debian",
}
# Libraries of a desktop: none of them may come with lptctl.
DESKTOP_LIBRARY = re.compile(r"(?i)qt|x11|xcb|xext|xkb|wayland|gtk|gdk|glib|gl\b|egl|drm|fontconfig|freetype|dbus")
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
    for deb in [DEB, CTL_DEB]:
        if not os.path.exists(deb):
            raise AssertionError(f"{deb} is missing: scripts/package makes it")
    global ROOT, CTL_ROOT, TEMP
    TEMP = tempfile.TemporaryDirectory()
    ROOT, CTL_ROOT = os.path.join(TEMP.name, "lptpanel"), os.path.join(TEMP.name, "lptctl")
    subprocess.run(["dpkg-deb", "-x", DEB, ROOT], check=True)
    subprocess.run(["dpkg-deb", "-x", CTL_DEB, CTL_ROOT], check=True)


def tearDownModule():
    TEMP.cleanup()


def path(name):
    return os.path.join(ROOT, name)


def ctl_path(name):
    return os.path.join(CTL_ROOT, name)


def needed_libraries(binary):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", run("readelf", "-d", binary).stdout)


def fields_of(deb):
    return dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", deb).stdout.splitlines()
                if not line.startswith(" ") and ": " in line)


class Contents(unittest.TestCase):
    def test_files_owners_and_modes(self):
        for deb, expected in [(DEB, FILES), (CTL_DEB, CTL_FILES)]:
            data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True, capture_output=True).stdout
            files = set()
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                for member in archive.getmembers():
                    name = member.name.removeprefix("./")
                    with self.subTest(deb=os.path.basename(deb), name=name):
                        self.assertEqual((member.uid, member.gid), (0, 0))
                        if member.isdir():
                            self.assertEqual(member.mode, 0o755)
                        else:
                            self.assertTrue(member.isfile(), "only plain files and folders")
                            files.add(name)
                            self.assertEqual(member.mode, 0o755 if name.startswith("usr/bin/") else 0o644)
            self.assertEqual(files - {OVERRIDES}, expected)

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
        needed = needed_libraries(path("usr/bin/lptpanel"))
        for library in ["libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6", "libstdc++.so.6", "libc.so.6"]:
            self.assertIn(library, needed)
        # The driver and the catalogue come with lptctl, of this very build.
        self.assertIn(f"lptctl (= {PACKAGE_VERSION})", [word.strip() for word in fields["Depends"].split(",")])

    def test_lptctl_control_needs_no_desktop(self):
        fields = fields_of(CTL_DEB)
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("lptctl", PACKAGE_VERSION, "amd64"))
        self.assertEqual(os.path.basename(CTL_DEB), f"lptctl_{PACKAGE_VERSION}_amd64.deb")
        depends = [word.strip().split()[0] for word in fields["Depends"].split(",")]
        self.assertIn("libc6", depends)
        self.assertEqual([name for name in depends if DESKTOP_LIBRARY.search(name)], [], fields["Depends"])
        self.assertNotIn("Recommends", fields)
        # Files that were lptpanel's before the split: a system with the old panel upgrades.
        self.assertEqual(fields["Breaks"], "lptpanel (<< 1.2.0-1~)")
        self.assertEqual(fields["Replaces"], "lptpanel (<< 1.2.0-1~)")
        needed = needed_libraries(ctl_path("usr/bin/lptctl"))
        self.assertIn("libc.so.6", needed)
        self.assertEqual([name for name in needed if DESKTOP_LIBRARY.search(name)], [], needed)
        # The C++ runtime is linked in; its unwinder asks the dynamic loader (_dl_find_object).
        self.assertLessEqual(set(needed), {"libc.so.6", "ld-linux-x86-64.so.2"})

    def test_lp_group_advice(self):
        with open(ctl_path("usr/share/doc/lptctl/README.Debian")) as file:
            advice = " ".join(file.read().split())
        for needed in ["sudo usermod -aG lp $USER", "sudo modprobe parport_pc ppdev",
                       "/usr/lib/modules-load.d/lptpanel.conf"]:
            self.assertIn(needed, advice)

    def test_debug_symbols_package(self):
        for package, binary in [("lptpanel", path("usr/bin/lptpanel")), ("lptctl", ctl_path("usr/bin/lptctl"))]:
            with self.subTest(package):
                dbgsym = os.path.join(DIST, f"{package}-dbgsym_{PACKAGE_VERSION}_amd64.deb")
                fields = fields_of(dbgsym)
                self.assertEqual((fields["Package"], fields["Version"]), (f"{package}-dbgsym", PACKAGE_VERSION))
                self.assertEqual(fields["Depends"], f"{package} (= {PACKAGE_VERSION})")
                build_id = re.search(r"Build ID: ([0-9a-f]+)", run("readelf", "-n", binary).stdout).group(1)
                self.assertEqual(fields["Build-Ids"], build_id)
                listed = run("dpkg-deb", "-c", dbgsym).stdout
                self.assertIn(f"./usr/lib/debug/.build-id/{build_id[:2]}/{build_id[2:]}.debug", listed)

    def test_binary_is_stripped(self):
        for binary in [path("usr/bin/lptpanel"), ctl_path("usr/bin/lptctl")]:
            with self.subTest(binary):
                sections = run("readelf", "--sections", "--wide", binary).stdout
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_info", sections)

    def test_modules_load_entry_loads_ppdev(self):
        with open(ctl_path("usr/lib/modules-load.d/lptpanel.conf")) as file:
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
        # lptctl's are the same files.
        for name in ["copyright", "changelog.Debian.gz"]:
            with open(path(f"usr/share/doc/lptpanel/{name}"), "rb") as panel, \
                    open(ctl_path(f"usr/share/doc/lptctl/{name}"), "rb") as ctl:
                self.assertEqual(panel.read(), ctl.read(), name)
        # The manual page is dated by the changelog, as the whole build is.
        timestamp = int(run("dpkg-parsechangelog", "-l", path("usr/share/doc/lptpanel/changelog.Debian.gz"),
                            "-S", "Timestamp").stdout)
        day = datetime.datetime.fromtimestamp(timestamp, datetime.timezone.utc).strftime("%Y-%m-%d")
        for page_path in [path("usr/share/man/man1/lptpanel.1.gz"), ctl_path("usr/share/man/man1/lptctl.1.gz")]:
            with gzip.open(page_path, "rt") as page:
                title = next(line for line in page if line.startswith(".TH "))
            self.assertEqual(title.split()[3], f'"{day}"', page_path)
        # po4a writes the German page's date without quotes, as one word needs none.
        for page_path in [path("usr/share/man/de/man1/lptpanel.1.gz"), ctl_path("usr/share/man/de/man1/lptctl.1.gz")]:
            with gzip.open(page_path, "rt") as page:
                title = next(line for line in page if line.startswith(".TH "))
            self.assertEqual(title.split()[3], day, page_path)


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
            names = [os.path.basename(DEB), f"lptpanel-dbgsym_{PACKAGE_VERSION}_amd64.deb",
                     os.path.basename(CTL_DEB), f"lptctl-dbgsym_{PACKAGE_VERSION}_amd64.deb"]
            with open(os.path.join(DIST, f"lptpanel_{source_version()}.dsc")) as dsc:
                names += [f"lptpanel_{source_version()}.dsc",
                          *re.findall(r"(?m)^ [0-9a-f]{32} \d+ (\S+)$", dsc.read())]
            for name in names:
                shutil.copyfile(os.path.join(DIST, name), cls.root.file(f"/tmp/dist/{name}"))
            cls.names = names
            # Both packages in one tree, as a system with the panel has them.
            for deb in [DEB, CTL_DEB]:
                cls.run_in_root(["dpkg-deb", "-x", f"/tmp/dist/{os.path.basename(deb)}", "/tmp/package"])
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
        for program in ["lptpanel", "lptctl"]:
            with self.subTest(program):
                assert_hardened(self, lambda command: self.run_in_root(command, check=False),
                                f"/tmp/package/usr/bin/{program}")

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
        # that is the one warning, and with it taken as the note it is for such a project (by
        # its name: the releases that ask know it) the metainfo passes.
        problems = set(re.findall(r"(?m)^[EW]: \S+: (\S+)", out))
        self.assertLessEqual(problems, {"url-homepage-missing"}, out + err)
        self.assertEqual(status != 0, bool(problems), out + err)
        # No note either, but an older release's that does not know the developer element yet.
        notes = set(re.findall(r"(?m)^I: \S+: (.+)$", out))
        self.assertLessEqual(notes, {"unknown-tag developer"}, out + err)
        if problems:
            status, out, err = self.run_in_root(
                ["appstreamcli", "validate", "--no-net", "--pedantic", "--no-color",
                 "--override=url-homepage-missing=info", metainfo], check=False)
            self.assertEqual(status, 0, out + err)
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

    def lptctl_options(self):
        """The options of the packaged lptctl's own help."""
        _, text, _ = self.run_in_root(["/tmp/package/usr/bin/lptctl", "--help"],
                                      env={"LC_ALL": "C.UTF-8", "LANGUAGE": ""})
        return set(re.findall(r"(?<![\w-])--?[a-z][\w-]*", text))

    def test_lptctl_manual_page(self):
        # Both languages: the sections, every option of lptctl --help, the pattern's rule, and
        # the commands whole at 80 columns.
        for language, sections, sentences in [
                ("en", ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "PERMISSIONS AND DRIVERS",
                        "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"],
                 ["lptpanel's checked box k is data pin k + 1 at level 0"]),
                ("de", ["BEZEICHNUNG", "ÜBERSICHT", "BESCHREIBUNG", "BEFEHLE", "OPTIONEN", "RECHTE UND TREIBER",
                        "EXIT-STATUS", "DATEIEN", "BEISPIELE", "SIEHE AUCH"],
                 ["Das angekreuzte Kästchen k von lptpanel ist der Datenpin k + 1 auf Pegel 0"])]:
            with self.subTest(language):
                _, text, err = self.run_in_root(["man", "--warnings", "-L", language, "lptctl"],
                                                env={"MANWIDTH": "80", "LC_ALL": "C.UTF-8", "LANGUAGE": "",
                                                     "MANPATH": "/tmp/package/usr/share/man"})
                self.assertEqual(err, "")
                self.assertIn(f"lptpanel {VERSION}", text)
                for section in sections:
                    self.assertRegex(text, rf"(?m)^{section}$")
                words = " ".join(text.split())
                for needed in sentences:
                    self.assertIn(needed, words)
                # What a user types stands whole on one line.
                lines = text.splitlines()
                for command in ["sudo usermod -aG lp $USER", "sudo modprobe parport_pc ppdev",
                                "/usr/lib/modules-load.d/lptpanel.conf", "lptctl set 0xFE", "lptctl pulse 0xFF 5ms",
                                "lptctl watch 10 --count 1 --timeout 60s", "0 18 * * * lptctl set 2=0",
                                "lptctl --port /dev/parport1 get data"]:
                    self.assertTrue(any(command in line for line in lines), command)
                options = self.lptctl_options()
                self.assertIn("--simulate", options)
                for option in options:
                    self.assertRegex(text, rf"(?<![\w-]){re.escape(option)}(?![\w-])", f"{option} undocumented")
                for command in ["set", "get", "pulse", "watch", "list"]:
                    self.assertRegex(text, rf"(?m)^ {{7}}{command}\b")


if __name__ == "__main__":
    unittest.main(verbosity=2)
