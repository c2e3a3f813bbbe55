"""The language a test runs the program in, set explicitly: the developer's own LANG, LC_* or
LANGUAGE change nothing. A desktop in a language is LANG alone, as a session sets it.

The languages are English and those of po/LINGUAS; what the program says in one is taken from
its built catalogue (text() below), never from a second copy here, so that a language that is
still partly English is tested as it stands."""
import gettext
import locale
import os
import re
import subprocess

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def codes():
    """The language codes of po/LINGUAS, in its order (a copy beside this file where it runs
    outside the sources, as in a guest)."""
    linguas = os.path.join(SOURCE, "po", "LINGUAS")
    if not os.path.exists(linguas):
        linguas = os.path.join(os.path.dirname(os.path.abspath(__file__)), "LINGUAS")
    with open(linguas, encoding="utf-8") as file:
        return [code for line in file for code in line.split("#", 1)[0].split()]


def locale_of(code):
    """The locale a language's tests run in: ll_LL.UTF-8 for ll, ll_CC.UTF-8 for ll_CC (as
    scripts/install-deps test generates them)."""
    return f"{code}.UTF-8" if "_" in code else f"{code}_{code.upper()}.UTF-8"


ENGLISH = "C.UTF-8"
GERMAN = locale_of("de")
LANGUAGES = {"English": ENGLISH, **{code: locale_of(code) for code in codes()}}


def code_of(language):
    """The catalogue's code of a locale name, None for English."""
    return next((code for code in codes() if locale_of(code) == language), None)


def text(msgid, language, catalogues, *fields):
    """msgid as the program says it in language: its translation in the built catalogue under
    the folder catalogues (the build's locale/), the English where it has none, with its numbered
    fields {1}, {2}, ... filled in (a field may be a Message, said in the same language)."""
    code = code_of(language)
    translated = msgid
    if code is not None:
        with open(os.path.join(catalogues, code, "LC_MESSAGES", "lptpanel.mo"), "rb") as file:
            translated = gettext.GNUTranslations(file).gettext(msgid)
    values = [field.said(language, catalogues) if isinstance(field, Message) else str(field) for field in fields]
    return re.sub(r"\{([1-9])\}", lambda m: values[int(m.group(1)) - 1], translated)


class Message:
    """A text of the catalogue with its fields, to be said in a language later (a table's cell)."""

    def __init__(self, msgid, *fields):
        self.msgid, self.fields = msgid, fields

    def said(self, language, catalogues):
        return text(self.msgid, language, catalogues, *self.fields)


def said(parts, language, catalogues):
    """A test's expected text: a str (the same in every language), a Message, or a list of both
    joined."""
    if isinstance(parts, list):
        return "".join(said(part, language, catalogues) for part in parts)
    return parts.said(language, catalogues) if isinstance(parts, Message) else parts


def in_language(env, language=ENGLISH):
    """env for a program that is to speak language (a locale name): LANG set, nothing above it."""
    env = {name: value for name, value in env.items()
           if not (name == "LANGUAGE" or name == "LC_ALL" or re.match(r"^LC_[A-Z]+$", name))}
    env["LANG"] = language
    return env


def strerror(number, language):
    """The C library's text for errno number in language, as the program shows it."""
    previous = locale.setlocale(locale.LC_MESSAGES)
    languages = os.environ.pop("LANGUAGE", None)  # above LC_MESSAGES in glibc's order
    try:
        locale.setlocale(locale.LC_MESSAGES, language)
        return os.strerror(number)
    finally:
        locale.setlocale(locale.LC_MESSAGES, previous)
        if languages is not None:
            os.environ["LANGUAGE"] = languages


def check_available(test_case, language):
    """Fails (never skips) where the system lacks the locale: scripts/install-deps test makes it."""
    try:
        previous = locale.setlocale(locale.LC_MESSAGES)
        locale.setlocale(locale.LC_MESSAGES, language)
        locale.setlocale(locale.LC_MESSAGES, previous)
    except locale.Error:
        test_case.fail(f"the locale {language} is missing: scripts/install-deps test generates it")


def transliterated(text, language):
    """text (UTF-8 bytes or str) as the system's iconv puts it into language's character set,
    characters it lacks replaced: what a program's message on a terminal of that locale is."""
    charset = subprocess.run(["locale", "charmap"], env=dict(os.environ, LC_ALL=language), capture_output=True,
                             text=True, check=True).stdout.strip()
    data = text.encode() if isinstance(text, str) else text
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", charset + "//TRANSLIT"], input=data,
                          env=dict(os.environ, LC_ALL=language), capture_output=True, check=True).stdout
