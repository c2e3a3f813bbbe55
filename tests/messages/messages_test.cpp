// The formatter of numbered arguments, and the reader of compiled catalogues that the Windows
// program uses, against msgfmt's real output and glibc's gettext reading the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "messages/mo_catalogue.h"
#include "tests/support/test_language.h"

namespace {

TEST(MessagesFormat, FillsNumberedFieldsOnly)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"in order", "{1} at {2}", {"parport1", "0x278"}, "parport1 at 0x278"},
        {"reordered, as a translation may", "{2}: {1}", {"first", "second"}, "second: first"},
        {"one used twice", "usermod -aG {1}: {1}", {"lp"}, "usermod -aG lp: lp"},
        {"ninth", "{9}", {"1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "nine"},
        {"a field without its argument stays", "{1} and {2}", {"one"}, "one and {2}"},
        {"other braces stay", "{} {0} {10} {x} {1", {"a"}, "{} {0} {10} {x} {1"},
        {"an argument is never read as a field or a format", "{1}", {"{2} %s %n"}, "{2} %s %n"},
        {"a NUL in an argument shows and ends nothing", "value '{1}' here", {"a\0b"s}, "value 'a\\0b' here"},
        {"line breaks in the text and in an argument", "{1}\n\n{2}", {"head", "- a\n- b"}, "head\n\n- a\n- b"},
        {"UTF-8 untouched", "„{1}“", {"Ä"}, "„Ä“"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.arguments.size() == 1)
            EXPECT_EQ(messages::format(row.text, {row.arguments[0]}), row.expected);
        else if (row.arguments.size() == 2)
            EXPECT_EQ(messages::format(row.text, {row.arguments[0], row.arguments[1]}), row.expected);
        else
            EXPECT_EQ(messages::format(row.text, {row.arguments[0], row.arguments[1], row.arguments[2],
                                                  row.arguments[3], row.arguments[4], row.arguments[5],
                                                  row.arguments[6], row.arguments[7], row.arguments[8]}),
                      row.expected);
    }
}

std::string read_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t word_at(const std::string& bytes, std::size_t offset)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, 4);  // msgfmt writes the machine's order: little-endian here
    return word;
}

// Every text of each compiled catalogue, looked up as Windows does, gives what glibc's gettext
// gives for it in that language; a text not in it gives none. German is complete.
TEST(MoCatalogue, FindsWhatGettextFinds)
{
    for (const test_language::Language& language : test_language::all()) {
        if (language.code.empty())
            continue;
        SCOPED_TRACE(language.name);
        const std::string path =
            std::string(LPTPANEL_TEST_CATALOGUES) + "/" + language.code + "/LC_MESSAGES/lptpanel.mo";
        const std::string bytes = read_file(path.c_str());
        ASSERT_GT(bytes.size(), 28u) << path;
        const messages::Mo_Catalogue catalogue(bytes.data(), bytes.size());
        const std::uint32_t count = word_at(bytes, 8);
        const std::uint32_t originals = word_at(bytes, 12);
        ASSERT_EQ(catalogue.size(), count);
        ASSERT_GT(count, language.code == "de" ? 50u : 1u);

        ASSERT_TRUE(test_language::use(language)) << "no locale " << language.locale;
        for (std::uint32_t index = 0; index < count; ++index) {
            const std::string original(bytes.data() + word_at(bytes, originals + 8 * index + 4),
                                       word_at(bytes, originals + 8 * index));
            if (original.empty())
                continue;  // the header
            SCOPED_TRACE(original);
            const char* found = catalogue.find(original.c_str());
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, messages::translated(original.c_str()));
            EXPECT_STRNE(found, original.c_str());
        }
        EXPECT_EQ(catalogue.find("no such text"), nullptr);
        EXPECT_EQ(catalogue.find(""), catalogue.find(""));  // the header: whatever it is, no crash
    }
    test_language::use(test_language::english);
}

TEST(MoCatalogue, BytesThatAreNoCatalogueFindNothing)
{
    const std::string real = read_file(LPTPANEL_GERMAN_CATALOGUE);
    std::string cut_tables = real.substr(0, 40);
    std::string other_magic = real;
    other_magic[0] = 'x';
    const std::string cases[] = {std::string(), std::string("short"), cut_tables, other_magic};
    for (const std::string& bytes : cases) {
        const messages::Mo_Catalogue catalogue(bytes.data(), bytes.size());
        EXPECT_EQ(catalogue.find("No parallel port at {1}"), nullptr) << bytes.size() << " bytes";
    }
    EXPECT_EQ(messages::Mo_Catalogue(nullptr, 100).find("D{1}, pin {2}"), nullptr);
}

}  // namespace
