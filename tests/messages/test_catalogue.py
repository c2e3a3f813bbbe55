"""The catalogue in po/: the template holds every text of the code, each language's file
holds every one of them (German translates them all, others may leave some English), keeps each text's numbered arguments and its line breaks at
either end, and passes msgfmt's own checks."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["LPTPANEL_SOURCE"]
PO = os.path.join(SOURCE, "po")
FIELD = re.compile(r"\{[1-9]\}")
# The languages kept complete: every text of the template translated.
COMPLETE = {"de"}


def unquote(lines):
    text = "".join(re.findall(r'^"(.*)"$', "\n".join(lines), re.M))
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), "\\" + m.group(1)), text)


def entries(path):
    """{msgid: (msgstr, flags)} of a .po or .pot file, the header left out."""
    result = {}
    with open(path, encoding="utf-8") as file:
        blocks = file.read().split("\n\n")
    for block in blocks:
        lines = [line for line in block.strip().split("\n") if line]
        if any(line.startswith("#~") for line in lines):
            result.setdefault("#obsolete", []).append(block)
            continue
        flags = " ".join(line for line in lines if line.startswith("#,"))
        body = [line for line in lines if not line.startswith("#")]
        if not body:
            continue
        at_msgstr = next(i for i, line in enumerate(body) if line.startswith("msgstr"))
        msgid = unquote([re.sub(r"^msgid ", "", line) for line in body[:at_msgstr]])
        msgstr = unquote([re.sub(r"^msgstr ", "", line) for line in body[at_msgstr:]])
        if msgid:
            result[msgid] = (msgstr, flags)
    return result


def languages():
    with open(os.path.join(PO, "LINGUAS"), encoding="utf-8") as file:
        return [line.strip() for line in file if re.match(r"^[a-z]", line)]


class Catalogue(unittest.TestCase):
    def test_template_holds_every_text_of_the_code(self):
        with tempfile.TemporaryDirectory() as folder:
            extracted = os.path.join(folder, "lptpanel.pot")
            subprocess.run(["cmake", "-DXGETTEXT=xgettext", "-DSOURCE=" + SOURCE, "-DOUTPUT=" + extracted,
                            "-P", os.path.join(PO, "update.cmake")], check=True, stderr=subprocess.DEVNULL)
            in_code = set(entries(extracted))
        in_template = set(entries(os.path.join(PO, "lptpanel.pot")))
        self.assertEqual(sorted(in_code - in_template), [], "texts of the code not in po/lptpanel.pot "
                         "(cmake --build --preset linux --target lptpanel-pot)")
        self.assertEqual(sorted(in_template - in_code), [], "texts in po/lptpanel.pot the code no longer has")

    def test_each_translation_keeps_its_arguments_and_line_breaks(self):
        # A language may be partial (its untranslated texts stay English); German is complete.
        template = entries(os.path.join(PO, "lptpanel.pot"))
        for language in languages():
            translated = entries(os.path.join(PO, language + ".po"))
            self.assertNotIn("#obsolete", translated, f"{language}.po: obsolete entries")
            done = [msgid for msgid in template if translated.get(msgid, ("", ""))[0]]
            print(f"{language}.po: {len(done)} of {len(template)} texts translated "
                  f"({100 * len(done) // len(template)} %)", file=sys.stderr)
            if language in COMPLETE:
                self.assertEqual([msgid for msgid in template if msgid not in done], [],
                                 f"{language}.po is to be complete")
            for msgid in template:
                with self.subTest(language=language, msgid=msgid):
                    self.assertIn(msgid, translated, "not in the language's file (msgmerge: lptpanel-pot)")
                    msgstr, flags = translated[msgid]
                    self.assertNotIn("fuzzy", flags)
                    if not msgstr:
                        continue
                    self.assertEqual(sorted(set(FIELD.findall(msgstr))), sorted(set(FIELD.findall(msgid))),
                                     "the numbered arguments differ")
                    for end in (str.startswith, str.endswith):
                        self.assertEqual(end(msgstr, "\n"), end(msgid, "\n"), "a line break at an end differs")
                    # The panel's own captions stay as they are in every language.
                    for caption in ("Alle - Ein", "Alle - Aus", "Form1"):
                        self.assertEqual(caption in msgstr, caption in msgid)

    def test_msgfmt_checks_pass(self):
        for language in languages():
            with self.subTest(language=language):
                run = subprocess.run(["msgfmt", "--check", "--output-file=/dev/null",
                                      os.path.join(PO, language + ".po")], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "", "msgfmt warns")


class MaintainerTarget(unittest.TestCase):
    """lptpanel-pot and a new language, as a maintainer meets them: in a copy of the sources,
    configured once outside them."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.copy = os.path.join(self.folder, "source")
        shutil.copytree(SOURCE, self.copy, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
        self.build = os.path.join(self.folder, "build")
        self.run_cmake(["cmake", "-S", self.copy, "-B", self.build, "-G", "Ninja", "-DLPTPANEL_TESTS=OFF"])

    def run_cmake(self, command):
        run = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run.stdout

    def test_a_new_language_is_one_line_and_its_file(self):
        # Added after the configure: the build notices LINGUAS changed without being told.
        with open(os.path.join(self.copy, "po", "LINGUAS"), "a", encoding="utf-8") as file:
            file.write("# Esperanto, for the test\neo\n")
        shutil.copyfile(os.path.join(self.copy, "po", "lptpanel.pot"), os.path.join(self.copy, "po", "eo.po"))
        self.run_cmake(["cmake", "--build", self.build, "--target", "lptpanel-catalogues"])
        for language in languages() + ["eo"]:
            with self.subTest(language=language):
                self.assertTrue(os.path.isfile(os.path.join(self.build, "locale", language, "LC_MESSAGES",
                                                            "lptpanel.mo")))
        # The maintainer's target merges every language, and configures nothing in the sources.
        self.run_cmake(["cmake", "--build", self.build, "--target", "lptpanel-pot"])
        left = [os.path.relpath(os.path.join(root, name), self.copy)
                for root, folders, files in os.walk(self.copy) for name in files + folders
                if name in ("CMakeCache.txt", "CMakeFiles", "build.ninja", "Makefile")]
        self.assertEqual(left, [])
        template = entries(os.path.join(self.copy, "po", "lptpanel.pot"))
        for language in languages() + ["eo"]:
            with self.subTest(language=language):
                self.assertEqual(set(entries(os.path.join(self.copy, "po", language + ".po"))), set(template))

    def test_the_sources_refuse_a_build_inside_them(self):
        run = subprocess.run(["cmake", "-S", self.copy, "-B", self.copy, "-G", "Ninja"], capture_output=True,
                             text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("builds outside its sources", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.copy, "po", "CMakeFiles")), "configured the folders")


if __name__ == "__main__":
    unittest.main()
