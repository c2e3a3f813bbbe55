"""The language a test runs the program in, set explicitly: the developer's own LANG, LC_* or
LANGUAGE change nothing. A desktop in a language is LANG alone, as a session sets it."""
import locale
import os
import re

ENGLISH = "C.UTF-8"
GERMAN = "de_DE.UTF-8"
LANGUAGES = {"English": ENGLISH, "German": GERMAN}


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
