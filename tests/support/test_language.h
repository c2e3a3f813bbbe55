// The language of the messages a test reads, set explicitly: the developer's own LANG or
// LANGUAGE changes nothing. A test binary starts in English; a table of messages has the
// language as a column and runs each row in each language: English and those of po/LINGUAS.
// What a message says in a language is taken from the built catalogue (Text below), never
// from a second copy in the test, so that a language still partly English is tested as it is.
#pragma once

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "messages/mo_catalogue.h"

namespace test_language {

struct Language {
    std::string name;
    std::string locale;
    std::string code;  // the catalogue's; empty for English
};

// ll_LL.UTF-8 for ll, ll_CC.UTF-8 for ll_CC, as scripts/install-deps test generates them.
inline Language of_code(const std::string& code)
{
    std::string territory = code;
    if (code.find('_') == std::string::npos) {
        territory += '_';
        for (const char letter : code)
            territory += static_cast<char>(letter - 'a' + 'A');
    }
    return {code, territory + ".UTF-8", code};
}

inline const Language english{"English", "C.UTF-8", ""};
inline const Language german = of_code("de");

// English and every language of po/LINGUAS (the build passes them in LPTPANEL_TEST_LANGUAGES).
inline const std::vector<Language>& all()
{
    static const std::vector<Language> languages = [] {
        std::vector<Language> list{english};
        std::istringstream codes(LPTPANEL_TEST_LANGUAGES);
        for (std::string code; codes >> code;)
            list.push_back(of_code(code));
        return list;
    }();
    return languages;
}

// Switches this process's messages (and strerror's) to language; false where the system lacks
// its locale (scripts/install-deps test generates them).
inline bool use(const Language& language)
{
    ::unsetenv("LANGUAGE");
    ::setenv("LC_ALL", language.locale.c_str(), 1);
    return std::setlocale(LC_ALL, language.locale.c_str()) != nullptr;
}

// The built catalogue of a language code, read as a file (not through the locale the program
// under test uses), held for the test's life.
inline const messages::Mo_Catalogue& catalogue(const std::string& code)
{
    static std::map<std::string, std::pair<std::string, messages::Mo_Catalogue>> loaded;
    auto found = loaded.find(code);
    if (found == loaded.end()) {
        std::ifstream file(std::string(LPTPANEL_TEST_CATALOGUES) + "/" + code + "/LC_MESSAGES/lptpanel.mo",
                           std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        found = loaded.emplace(code, std::pair{std::move(bytes), messages::Mo_Catalogue{nullptr, 0}}).first;
        found->second.second = messages::Mo_Catalogue(found->second.first.data(), found->second.first.size());
    }
    return found->second.second;
}

// A text of the catalogue with its numbered fields, as a language says it.
struct Text {
    std::string english;
    std::vector<std::string> fields{};
    bool catalogued = true;  // false: a command, a path, a number, the same in every language

    std::string in(const Language& language) const
    {
        const char* translated = nullptr;
        if (catalogued && !language.code.empty())
            translated = catalogue(language.code).find(english.c_str());
        std::string text = translated ? translated : english;
        for (std::size_t n = 0; n < fields.size() && n < 9; ++n) {
            const std::string field = "{" + std::to_string(n + 1) + "}";
            for (std::size_t at = 0; (at = text.find(field, at)) != std::string::npos; at += fields[n].size())
                text.replace(at, field.size(), fields[n]);
        }
        return text;
    }
};

// The same in every language: a command, a path, a number.
inline Text same(const std::string& text)
{
    return {text, {}, false};
}

inline const bool starts_in_english = use(english);

}  // namespace test_language
