"""The catalogues of po/data (menu entry, AppStream metainfo), po/man (manual page) and po/run
(the lines of scripts/run): each
passes msgfmt --check, translates every text of its template, keeps the captions and the
command line's words, and the templates are those that the tools make from the sources now."""
import gettext
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["LPTPANEL_SOURCE"]
CATALOGUES = {"data": "lptpanel-data.pot", "man": "lptpanel.1.pot", "run": "lptpanel-run.pot"}
CAPTIONS = ["Alle - Ein", "Alle - Aus", "Form1"]


def entries(po_file):
    """(msgid, msgstr, flags) of each message but the header; obsolete ones count as none."""
    text = subprocess.run(["msgattrib", "--no-wrap", "--no-location", "--no-obsolete", po_file],
                          capture_output=True, text=True, check=True).stdout
    found = []
    for block in text.split("\n\n"):
        fields, flags, key = {}, set(), None
        for line in block.splitlines():
            if line.startswith("#,"):
                flags.update(flag.strip() for flag in line[2:].split(","))
            elif line.startswith(("msgid ", "msgstr ", '"')):
                if not line.startswith('"'):
                    key, line = line.split(" ", 1)
                fields[key] = fields.get(key, "") + re.sub(
                    r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), line[1:-1])
        if fields.get("msgid"):
            found.append((fields["msgid"], fields["msgstr"], flags))
    return found


# The languages kept complete: every text of each template translated.
COMPLETE = {"de"}


def languages():
    with open(os.path.join(SOURCE, "po", "LINGUAS"), encoding="utf-8") as file:
        return [code for line in file for code in line.split("#", 1)[0].split()]


def catalogues(area):
    return sorted(glob.glob(os.path.join(SOURCE, "po", area, "*.po")))


class Catalogues(unittest.TestCase):
    def test_each_language_of_linguas_has_a_catalogue_in_each_area_and_no_other(self):
        for area in CATALOGUES:
            self.assertEqual(catalogues(area), sorted(os.path.join(SOURCE, "po", area, code + ".po")
                                                      for code in languages()))

    def test_msgfmt_check_passes_without_a_word(self):
        for area in CATALOGUES:
            for po in catalogues(area):
                with self.subTest(po):
                    result = subprocess.run(["msgfmt", "--check", "-o", os.devnull, po], capture_output=True, text=True)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_every_text_present_none_fuzzy_and_german_complete(self):
        for area, template in CATALOGUES.items():
            expected = {msgid for msgid, _, _ in entries(os.path.join(SOURCE, "po", area, template))}
            for po in catalogues(area):
                with self.subTest(po):
                    messages = entries(po)
                    untranslated = [msgid for msgid, msgstr, _ in messages if not msgstr]
                    print(f"po/{area}/{os.path.basename(po)}: {len(messages) - len(untranslated)} of "
                          f"{len(messages)} texts translated", file=sys.stderr)
                    self.assertEqual({msgid for msgid, _, _ in messages}, expected)
                    if os.path.basename(po)[:-3] in COMPLETE:
                        self.assertEqual(untranslated, [])
                    self.assertEqual([msgid for msgid, _, flags in messages if "fuzzy" in flags], [])

    def test_captions_options_and_paths_kept(self):
        # What the user types or sees on the panel is the same in every language.
        kept = re.compile(r"(?<![\w-])--?[a-z][\w-]*|(?<!\w)/[\w./*~-]+|0x[0-9A-Fa-f]+|\bB<\d>")
        for area in CATALOGUES:
            for po in catalogues(area):
                for msgid, msgstr, _ in entries(po):
                    if not msgstr:
                        continue  # stays English
                    with self.subTest(po=po, msgid=msgid[:60]):
                        for caption in CAPTIONS:
                            self.assertEqual(msgstr.count(caption), msgid.count(caption), caption)
                        self.assertEqual(sorted(kept.findall(msgstr)), sorted(kept.findall(msgid)))

    def test_keyword_lists_stay_lists(self):
        # A desktop entry's Keywords are a ;-terminated list; the metainfo's are single words.
        for po in catalogues("data"):
            for msgid, msgstr, _ in entries(po):
                if not msgstr:
                    continue
                with self.subTest(msgid=msgid):
                    self.assertEqual(msgstr.endswith(";"), msgid.endswith(";"))
                    self.assertNotIn(";;", msgstr)


class RunScriptBeforeGettext(unittest.TestCase):
    """On a machine with only apt, scripts/run reads its first lines from po/run with bash alone
    (po/run/lookup.bash); it must find what gettext would."""

    def bash(self, script, *args, env=None):
        return subprocess.run(["bash", "-c", f". po/run/lookup.bash && {script}", "lookup", *args],
                              cwd=SOURCE, env=env, capture_output=True, text=True, check=True).stdout

    def test_each_message_read_as_gettext_reads_it(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for po in catalogues("run"):
            mo = os.path.join(folder, os.path.basename(po) + ".mo")
            subprocess.run(["msgfmt", "-o", mo, po], check=True)
            with open(mo, "rb") as file:
                compiled = gettext.GNUTranslations(file)
            for msgid, _, _ in entries(po):
                with self.subTest(po=os.path.relpath(po, SOURCE), msgid=msgid[:60]):
                    self.assertEqual(self.bash('run_po_translation "$1" "$2" || printf "%s" "$2"', po, msgid),
                                     compiled.gettext(msgid))

    def test_languages_tried_in_gettexts_order(self):
        cases = [({"LANG": "de_DE.UTF-8"}, ["de_DE", "de"]),
                 ({"LANG": "de_DE.UTF-8", "LANGUAGE": "fr:de"}, ["fr", "de", "de_DE", "de"]),
                 ({"LC_ALL": "fr_FR.UTF-8", "LANG": "de_DE.UTF-8"}, ["fr_FR", "fr"]),
                 ({"LC_MESSAGES": "de_AT.utf8@euro"}, ["de_AT", "de"]),
                 # glibc ignores LANGUAGE in the C locale; a catalogue in UTF-8 is not shown in Latin-1.
                 ({"LANG": "C", "LANGUAGE": "de"}, []),
                 ({"LANG": "C.UTF-8", "LANGUAGE": "de"}, []),
                 ({"LANG": "de_DE.ISO-8859-1"}, []),
                 ({}, [])]
        for variables, expected in cases:
            with self.subTest(variables):
                env = {"PATH": os.environ["PATH"], **variables}
                self.assertEqual(self.bash("run_languages", env=env).split(), expected)
        german = self.bash('run_translated "$1"', "the build failed (above)",
                           env={"PATH": os.environ["PATH"], "LANG": "de_DE.UTF-8"})
        self.assertEqual(german, "das Bauen ist fehlgeschlagen (oben)")


class References(unittest.TestCase):
    def test_references_name_files_without_lines(self):
        # A line number in a reference makes every code edit rewrite the catalogues around it.
        for path in sorted(glob.glob(os.path.join(SOURCE, "po", "**", "*.po*"), recursive=True)):
            with self.subTest(os.path.relpath(path, SOURCE)), open(path, encoding="utf-8") as file:
                self.assertEqual([line for line in file if re.match(r"#: .*:\d", line)], [])


class Templates(unittest.TestCase):
    """A text changed in a source without running the tools would go out untranslated."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def assert_same_texts(self, made, committed):
        self.assertEqual(sorted(msgid for msgid, _, _ in entries(made)),
                         sorted(msgid for msgid, _, _ in entries(committed)))

    def test_menu_entry_and_metainfo_template(self):
        subprocess.run([os.path.join(SOURCE, "po", "data", "update"), self.folder], check=True)
        self.assert_same_texts(os.path.join(self.folder, "lptpanel-data.pot"),
                               os.path.join(SOURCE, "po", "data", "lptpanel-data.pot"))

    def test_run_script_template(self):
        subprocess.run([os.path.join(SOURCE, "po", "run", "update"), self.folder], check=True)
        self.assert_same_texts(os.path.join(self.folder, "lptpanel-run.pot"),
                               os.path.join(SOURCE, "po", "run", "lptpanel-run.pot"))

    def test_run_script_variables_kept(self):
        # eval_gettext fills in $name and the like: a translation that loses or renames one
        # would print the wrong port.
        for po in catalogues("run"):
            for msgid, msgstr, _ in entries(po):
                with self.subTest(po=po, msgid=msgid[:60]):
                    self.assertEqual(sorted(re.findall(r"\$\w+", msgstr)), sorted(re.findall(r"\$\w+", msgid)))

    def test_manual_page_template(self):
        # po/man/update as a maintainer runs it, on a copy of the files it reads.
        for name in ["po/LINGUAS", *(os.path.relpath(path, SOURCE) for path in glob.glob(os.path.join(SOURCE, "data", "*.1.in"))),
                     *(os.path.relpath(path, SOURCE) for path in glob.glob(os.path.join(SOURCE, "po", "man", "*")))]:
            os.makedirs(os.path.join(self.folder, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, name), os.path.join(self.folder, name))
        subprocess.run([os.path.join(self.folder, "po", "man", "update")], cwd=self.folder, check=True,
                       capture_output=True)
        self.assert_same_texts(os.path.join(self.folder, "po/man/lptpanel.1.pot"),
                               os.path.join(SOURCE, "po", "man", "lptpanel.1.pot"))


class Built(unittest.TestCase):
    """What the package installs, built from the catalogues as they are: every language of
    po/LINGUAS gets its menu entry, metainfo and manual pages, a partial one too."""

    def test_every_language_built_partial_ones_too(self):
        with tempfile.TemporaryDirectory() as build:
            for command in (["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DLPTPANEL_TESTS=OFF",
                             "-DLPTPANEL_PACKAGE=ON"],
                            ["cmake", "--build", build, "--target", "lptpanel-translations"]):
                run = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            generated = os.path.join(build, "packaging")
            with open(os.path.join(generated, "org.lptpanel.lptpanel.desktop"), encoding="utf-8") as file:
                desktop = file.read()
            with open(os.path.join(generated, "org.lptpanel.lptpanel.metainfo.xml"), encoding="utf-8") as file:
                metainfo = file.read()
            for code in languages():
                with self.subTest(code):
                    self.assertIn(f"GenericName[{code}]=", desktop)
                    self.assertIn(f'<summary xml:lang="{code}">', metainfo)
                    page = os.path.join(generated, f"lptpanel.{code}.1")
                    self.assertTrue(os.path.isfile(page), f"no {page}")
                    man = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                         env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
                    self.assertEqual(man.returncode, 0, man.stderr)
                    self.assertIn("lptpanel", man.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
