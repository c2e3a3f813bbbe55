"""Both programs' manual pages, English and every language of po/LINGUAS, as man shows them at 80
and 60 columns: what a user types is never hyphenated or broken. What must stay whole is read
from the pages' own markup: every word marked \\% (no hyphenation) and every line set in bold or
italic by .B or .I (a command, path or option). A line that fits the page's width stands on
one line; a longer one may break at a blank, never inside a word.
    test_manual_pages.py [PAGES]   (PAGES: a folder of pages made by a run without it, to be
                                    read by this release's man, as in a root of another one)"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
unittest.util._MAX_LENGTH = 100000

SOURCE = os.environ.get("LPTPANEL_SOURCE") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from language import codes  # noqa: E402

PAGES = ["lptpanel", "lptctl"]
# Pages made by another run, where given (before unittest reads the command line).
MADE = sys.argv.pop(1) if len(sys.argv) > 1 and os.path.isdir(sys.argv[1]) else None
WIDTHS = [80, 60]
# The indent of the pages' text under its headings (man's default), the least a line has.
INDENT = 7


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"project\(lptpanel VERSION ([\d.]+)", file.read()).group(1)


def fill(text):
    return text.replace("@LPTPANEL_DATE@", "2027-01-01").replace("@PROJECT_VERSION@", project_version())


def make_pages(folder):
    """Each page in each language as the build makes it: {(page, language): path}; po4a writes
    the translated pages' sources from po/man's catalogues."""
    made = {}
    for page in PAGES:
        with open(os.path.join(SOURCE, "data", f"{page}.1.in"), encoding="utf-8") as file:
            made[page, "en"] = os.path.join(folder, f"{page}.1")
            with open(made[page, "en"], "w", encoding="utf-8") as out:
                out.write(fill(file.read()))
    with open(os.path.join(SOURCE, "po", "man", "po4a.cfg.in"), encoding="utf-8") as file:
        config = file.read().replace("@LPTPANEL_LANGUAGES@", " ".join(codes()))
    with open(os.path.join(folder, "po4a.cfg"), "w", encoding="utf-8") as out:
        out.write(config)
    subprocess.run(["po4a", "--no-update", "--srcdir", SOURCE, "--destdir", folder, os.path.join(folder, "po4a.cfg")],
                   cwd=folder, check=True, capture_output=True)
    for code in codes():
        for page in PAGES:
            with open(os.path.join(folder, f"{page}.{code}.1.in"), encoding="utf-8") as file:
                made[page, code] = os.path.join(folder, f"{page}.{code}.1")
                with open(made[page, code], "w", encoding="utf-8") as out:
                    out.write(fill(file.read()))
    return made


def plain(roff):
    """A piece of a roff line as man prints it (escapes of this project's pages only)."""
    text = re.sub(r"\\f(\[[^\]]*\]|\(..|.)", "", roff)
    text = text.replace("\\%", "").replace("\\&", "").replace("\\-", "-").replace("\\ ", " ").replace("\\~", " ")
    for escape, shown in {"aq": "'", "rs": "\\", "lq": "“", "rq": "”"}.items():
        text = text.replace(f"\\({escape}", shown).replace(f"\\[{escape}]", shown)
    text = text.replace("\\e", "\\")
    return text


def arguments(line):
    """A macro line's arguments, quotes taken off."""
    return [word[1:-1] if word.startswith('"') else word for word in re.findall(r'"[^"]*"|\S+', line)]


def kept_whole(path):
    """What the page's markup says a user types: (words never hyphenated, lines never broken
    where they fit on a line of the page's text)."""
    words, lines = set(), set()
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.rstrip("\n")
            for marked in re.findall(r"\\%((?:\\-|\\e|[^\s\\])+)", line):
                words.add(plain(marked).rstrip(".,;:)"))
            # .B and .I lines, and the same set inline (as po4a writes a translated page's): bold
            # is what is typed as it stands; italic a path or a placeholder, or a word
            # emphasised in the text, which may break as the text does.
            found = re.match(r"\.([BI]) (.+)", line)
            typed = [(found.group(1), plain(" ".join(arguments(found.group(2)))))] if found else []
            typed += [(face, plain(span)) for face, span in re.findall(r"\\f([BI])(.+?)\\f[PR]", line)]
            for face, one in typed:
                if face == "I" and not re.search(r"[^\w\s]|\d|^[A-Z]+$", one):
                    continue
                one = " ".join(one.split())
                lines.add(one)
                words.update(word.rstrip(".,;:") for word in one.split())
    return {word for word in words if word}, lines


def render(path, width):
    """The page as man shows it; at 80 columns without a warning (at 60 a table is wider than
    the line, and says so)."""
    warnings = ["--warnings"] if width >= 80 else []
    result = subprocess.run(["man", *warnings, "-l", path], capture_output=True, text=True,
                            env=dict(os.environ, MANWIDTH=str(width), LC_ALL="C.UTF-8", LANGUAGE="", MAN_KEEP_FORMATTING="",
                                     MANROFFOPT=""))
    if result.returncode != 0 or (warnings and result.stderr):
        raise AssertionError(f"man -l {path}: {result.returncode}\n{result.stderr}")
    return result.stdout


class ManualPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        if MADE:
            cls.pages = {(page, language): os.path.join(MADE, f"{page}.{language}.1")
                         for page in PAGES for language in ["en", *codes()]}
        else:
            cls.pages = make_pages(cls.folder.name)
        if os.environ.get("LPTPANEL_PAGES_OUT"):
            for (page, language), path in cls.pages.items():
                shutil.copy(path, os.path.join(os.environ["LPTPANEL_PAGES_OUT"], f"{page}.{language}.1"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_typed_text_whole(self):
        release = subprocess.run(["groff", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
        print(f"{release}; man at {WIDTHS} columns", file=sys.stderr)
        for (page, language), path in sorted(self.pages.items()):
            words, lines = kept_whole(path)
            self.assertGreater(len(words), 10, path)
            for width in WIDTHS:
                with self.subTest(page=page, language=language, width=width):
                    shown = render(path, width).splitlines()
                    if width >= 80:
                        self.assertEqual([line for line in shown if len(line) > width], [], "wider than the terminal")
                    # groff marks the hyphens it adds with U+2010; a word it split at a blank or a
                    # hyphen of its own is not found whole on one line either.
                    joined = [" ".join(line.split()) for line in shown]
                    text = "\n".join(joined)
                    broken = sorted(word for word in words if word not in text)
                    # A word that groff hyphenated (a typed word, or a longer one round it, split).
                    for at, line in enumerate(joined[:-1]):
                        end = re.search(r"(\S+)\u2010$", line)
                        if end and joined[at + 1]:
                            before, after = end.group(1), joined[at + 1].split()[0]
                            whole = before + after
                            broken += [f"{word} ({before}\u2010 / {after})" for word in words
                                       for start in [m.start() for m in re.finditer(re.escape(word), whole)]
                                       if start < len(before) < start + len(word)]
                    self.assertEqual(broken, [], "typed words hyphenated or broken")
                    # At 80 columns a typed line stands on one line of text where it fits (at 60 an
                    # example in an indented block may not).
                    if width >= 80:
                        split = sorted(typed for typed in lines if len(typed) <= width - 2 * INDENT and typed not in text)
                        self.assertEqual(split, [], "typed lines broken where they fit")


if __name__ == "__main__":
    unittest.main(verbosity=2)
