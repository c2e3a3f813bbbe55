"""The catalogues of po/data (menu entry, AppStream metainfo) and po/man (manual page): each
passes msgfmt --check, translates every text of its template, keeps the captions and the
command line's words, and the templates are those that the tools make from the sources now."""
import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["LPTPANEL_SOURCE"]
CATALOGUES = {"data": "lptpanel-data.pot", "man": "lptpanel.1.pot"}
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


def catalogues(area):
    return sorted(glob.glob(os.path.join(SOURCE, "po", area, "*.po")))


class Catalogues(unittest.TestCase):
    def test_there_is_a_german_catalogue_for_each_area(self):
        for area in CATALOGUES:
            self.assertIn(os.path.join(SOURCE, "po", area, "de.po"), catalogues(area))

    def test_msgfmt_check_passes_without_a_word(self):
        for area in CATALOGUES:
            for po in catalogues(area):
                with self.subTest(po):
                    result = subprocess.run(["msgfmt", "--check", "-o", os.devnull, po], capture_output=True, text=True)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_every_text_translated_and_none_fuzzy(self):
        for area, template in CATALOGUES.items():
            expected = {msgid for msgid, _, _ in entries(os.path.join(SOURCE, "po", area, template))}
            for po in catalogues(area):
                with self.subTest(po):
                    messages = entries(po)
                    self.assertEqual({msgid for msgid, _, _ in messages}, expected)
                    self.assertEqual([msgid for msgid, msgstr, _ in messages if not msgstr], [])
                    self.assertEqual([msgid for msgid, _, flags in messages if "fuzzy" in flags], [])

    def test_captions_options_and_paths_kept(self):
        # What the user types or sees on the panel is the same in every language.
        kept = re.compile(r"(?<![\w-])--?[a-z][\w-]*|(?<!\w)/[\w./*~-]+|0x[0-9A-Fa-f]+|\bB<\d>")
        for area in CATALOGUES:
            for po in catalogues(area):
                for msgid, msgstr, _ in entries(po):
                    with self.subTest(po=po, msgid=msgid[:60]):
                        for caption in CAPTIONS:
                            self.assertEqual(msgstr.count(caption), msgid.count(caption), caption)
                        self.assertEqual(sorted(kept.findall(msgstr)), sorted(kept.findall(msgid)))

    def test_keyword_lists_stay_lists(self):
        # A desktop entry's Keywords are a ;-terminated list; the metainfo's are single words.
        for po in catalogues("data"):
            for msgid, msgstr, _ in entries(po):
                with self.subTest(msgid=msgid):
                    self.assertEqual(msgstr.endswith(";"), msgid.endswith(";"))
                    self.assertNotIn(";;", msgstr)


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

    def test_manual_page_template(self):
        # po4a as a maintainer runs it, on a copy of the files it reads.
        for name in ["data/lptpanel.1.in", *(os.path.relpath(path, SOURCE)
                                            for path in glob.glob(os.path.join(SOURCE, "po", "man", "*")))]:
            os.makedirs(os.path.join(self.folder, os.path.dirname(name)), exist_ok=True)
            shutil.copyfile(os.path.join(SOURCE, name), os.path.join(self.folder, name))
        subprocess.run(["po4a", "--no-translations", "--quiet", "po/man/po4a.cfg"], cwd=self.folder, check=True,
                       capture_output=True)
        self.assert_same_texts(os.path.join(self.folder, "po/man/lptpanel.1.pot"),
                               os.path.join(SOURCE, "po", "man", "lptpanel.1.pot"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
