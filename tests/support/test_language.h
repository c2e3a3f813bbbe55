// The language of the messages a test reads, set explicitly: the developer's own LANG or
// LANGUAGE changes nothing. A test binary starts in English; a table of messages has the
// language as a column and runs each row in each language.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

namespace test_language {

struct Language {
    const char* name;
    const char* locale;
};

inline constexpr Language english{"English", "C.UTF-8"};
inline constexpr Language german{"German", "de_DE.UTF-8"};
inline constexpr Language both[] = {english, german};

// Switches this process's messages (and strerror's) to language; false where the system lacks
// its locale (scripts/install-deps test generates de_DE.UTF-8).
inline bool use(const Language& language)
{
    ::unsetenv("LANGUAGE");
    ::setenv("LC_ALL", language.locale, 1);
    return std::setlocale(LC_ALL, language.locale) != nullptr;
}

// A text in both languages: a row's column.
struct Text {
    std::string in_english;
    std::string in_german;
    const std::string& in(const Language& language) const
    {
        return std::string(language.locale) == german.locale ? in_german : in_english;
    }
};

// The same in every language: a command, a path, a number.
inline Text same(const std::string& text)
{
    return {text, text};
}

inline const bool starts_in_english = use(english);

}  // namespace test_language
