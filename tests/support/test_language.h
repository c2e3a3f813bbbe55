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

// A text of the catalogue with its numbered fields, as a language says it: its translation in
// the built catalogue, else the English. A field is a value (a path, a number, the same in every
// language) or a text of the catalogue itself.
class Text {
public:
    class Field;

    // Overloads rather than default arguments: clang needs Field complete for a default.
    Text();
    Text(std::string source);
    Text(std::string source, std::vector<Field> fields);

    std::string in(const Language& language) const;

    // The same in every language: a command, a path, a number.
    static Text same(std::string text);
    static Text same(std::string text, std::vector<Field> fields);

private:
    std::string english_;
    std::vector<Field> fields_;
    bool catalogued_ = true;
};

class Text::Field {
public:
    Field(const char* value) : value_(value) {}
    Field(std::string value) : value_(std::move(value)) {}
    Field(Text text) : text_{std::move(text)} {}

    std::string in(const Language& language) const { return text_.empty() ? value_ : text_.front().in(language); }

private:
    std::string value_;
    std::vector<Text> text_;  // one or none
};

inline Text::Text() = default;

inline Text::Text(std::string source) : english_(std::move(source)) {}

inline Text::Text(std::string source, std::vector<Field> fields)
    : english_(std::move(source)), fields_(std::move(fields))
{
}

inline Text Text::same(std::string text)
{
    return same(std::move(text), {});
}

inline Text Text::same(std::string text, std::vector<Field> fields)
{
    Text kept(std::move(text), std::move(fields));
    kept.catalogued_ = false;
    return kept;
}

inline std::string Text::in(const Language& language) const
{
    const char* translated = nullptr;
    if (catalogued_ && !language.code.empty())
        translated = catalogue(language.code).find(english_.c_str());
    const std::string text = translated ? translated : english_;
    std::string filled;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool field = at + 2 < text.size() && text[at] == '{' && text[at + 2] == '}' && text[at + 1] >= '1' &&
                           text[at + 1] <= '9';
        const auto n = field ? static_cast<std::size_t>(text[at + 1] - '1') : fields_.size();
        if (n < fields_.size()) {
            filled += fields_[n].in(language);
            at += 2;
        } else {
            filled += text[at];
        }
    }
    return filled;
}

inline Text same(std::string text)
{
    return Text::same(std::move(text));
}

inline const bool starts_in_english = use(english);

}  // namespace test_language
