// The formatter of numbered arguments, and the reader of compiled catalogues that the Windows
// program uses, against msgfmt's real output and glibc's gettext reading the same file; how
// values from outside are shown, and the encodings at the terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "messages/mo_catalogue.h"
#include "tests/support/test_language.h"

namespace {

// Only a single digit from 1 to 9 between braces is a field: "{10}" stays whole and is not read as
// {1} with something after it. Inserted text is not scanned again.
TEST(MessagesFormat, FillsNumberedFieldsOnly)
{
    using namespace std::string_literals;
    // Arguments are std::string so that one can hold a NUL; that row needs the s suffix, as a
    // plain literal would end at the NUL.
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
        // A braced list has its length fixed in the source, hence one branch per count. Rows must
        // have one, two or nine arguments: the last branch reads nine, whatever the row holds.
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

// A file that cannot be opened gives an empty string, which the size check in the next test turns
// into a failure naming the path.
std::string read_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The caller must make sure that four bytes exist at offset. memcpy is used because the position
// in the string need not be aligned for a 32-bit read.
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

// Each input must be turned down without reading past its end.
TEST(MoCatalogue, BytesThatAreNoCatalogueFindNothing)
{
    const std::string real = read_file(LPTPANEL_GERMAN_CATALOGUE);
    // The header is complete and still announces its full tables, which now reach beyond the 40
    // bytes.
    std::string cut_tables = real.substr(0, 40);
    std::string other_magic = real;
    // Everything else stays valid, so the changed first byte alone has to be enough.
    other_magic[0] = 'x';
    const std::string cases[] = {std::string(), std::string("short"), cut_tables, other_magic};
    for (const std::string& bytes : cases) {
        const messages::Mo_Catalogue catalogue(bytes.data(), bytes.size());
        EXPECT_EQ(catalogue.find("No parallel port at {1}"), nullptr) << bytes.size() << " bytes";
    }
    // The length claims 100 bytes, so a check of the size alone would go on to read through the
    // null pointer.
    EXPECT_EQ(messages::Mo_Catalogue(nullptr, 100).find("D{1}, pin {2}"), nullptr);
}


TEST(MessagesShown, EscapesControlsAndWhatIsNotUtf8)
{
    struct Case {
        const char* name;
        std::string value, shown;
    };
    const std::vector<Case> cases = {
        {"plain, UTF-8 kept", "0x378 Ger\xC3\xA4t \xF0\x9F\x94\x8C \\x41", "0x378 Ger\xC3\xA4t \xF0\x9F\x94\x8C \\x41"},
        {"a terminal's escape", "--\xFF\x1B[31mred", "--\\xFF\\x1B[31mred"},
        {"a newline, CR, tab, DEL", "0x378\n\r\t\x7F", "0x378\\x0A\\x0D\\x09\\x7F"},
        {"a NUL", std::string("a\0b", 3), "a\\x00b"},
        {"C1 controls (CSI)", "\xC2\x9B" "31m \xC2\x85", "\\xC2\\x9B31m \\xC2\\x85"},
        {"Latin-1", "f\xFCr", "f\\xFCr"},
        {"overlong, surrogate, past U+10FFFF", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80",
         "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80"},
        {"cut short at the end", "ab\xE2\x82", "ab\\xE2\\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messages::shown(c.value), c.shown);
    }
}

// The C library's texts come in the locale's character set, the program's in UTF-8: inside
// the program both are UTF-8 (what Qt's dialog takes), and the terminal gets the locale's set,
// with what it lacks replaced.
TEST(MessagesEncoding, OneEncodingInsideTheLocalesAtTheTerminal)
{
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8")) << "scripts/install-deps test makes the locale";
    // The release's own German for "No such device or address", as it stands.
    const std::string german_enxio = std::strerror(ENXIO);
    const std::string text = "Ger\xC3\xA4t \xE2\x80\x93 \xF0\x9F\x94\x8C";
    struct Case {
        const char* locale;
        std::string error_text;    // strerror(ENXIO), in UTF-8
        std::string for_terminal;  // text there
    };
    const std::vector<Case> cases = {
        {"de_DE.UTF-8", german_enxio, text},
        {"de_DE.ISO-8859-1", german_enxio, "Ger\xE4t - ?"},
        {"C", "No such device or address", "Ger?t - ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        if (!std::setlocale(LC_ALL, c.locale)) {
            ADD_FAILURE() << "no locale " << c.locale << " (scripts/install-deps test makes it)";
            continue;
        }
        EXPECT_EQ(messages::error_text(ENXIO), c.error_text);
        EXPECT_EQ(messages::for_terminal(text), c.for_terminal);
    }
    std::setlocale(LC_ALL, "C.UTF-8");
}

}  // namespace
