// The command line of both entry points: what each target takes, and the one line that says
// what is wrong, in every language.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "tests/support/test_language.h"

namespace {

using test_language::Language;
using test_language::Text;

// The two rule sets differ in both flags. With this one --simulate is accepted and the message for
// a missing value speaks of a device; with windows_rules --simulate is an unknown argument and the
// message asks for an address alone.
const Command_Line_Rules linux_rules{port::Port_Value{"--port", true}, true};
const Command_Line_Rules windows_rules{port::Port_Value{"--port", false}, false};

// Runs one table of argument lists under each test language. An accepted row is compared by
// action, simulate and port, a refused one by its whole message.
TEST(CommandLine, TakesEachTargetsOptionsAndSaysWhatIsWrong)
{
    using Action = Command_Line::Action;
    struct Case {
        const char* name;
        // A reference is enough, as both rule sets are constants of the namespace and outlive the
        // table.
        const Command_Line_Rules& rules;
        std::vector<std::string_view> arguments;
        std::optional<Action> action;  // none: refused
        bool simulate = false;
        // Unset means that --port was not given. An empty string means "--port=" was given with
        // nothing after it, which the parser accepts and passes on.
        std::optional<std::string> port{};
        Text problem{};  // the whole line, where refused
    };
    const Case cases[] = {
        {"nothing", linux_rules, {}, Action::run},
        {"help", linux_rules, {"--help"}, Action::help},
        {"short help", windows_rules, {"-h"}, Action::help},
        {"version", windows_rules, {"--version"}, Action::version},
        {"simulate", linux_rules, {"--simulate"}, Action::run, true},
        {"port and value", linux_rules, {"--port", "0xE010"}, Action::run, false, "0xE010"},
        {"port=value", windows_rules, {"--port=632"}, Action::run, false, "632"},
        {"port= and nothing: the port layer says what is missing", linux_rules, {"--port="}, Action::run, false, ""},
        {"a device, checked by the port layer", linux_rules, {"--port", "/dev/parport1"}, Action::run, false,
         "/dev/parport1"},
        {"port without its value", linux_rules, {"--port"}, std::nullopt, false, std::nullopt,
         {"{1} needs an I/O address or a device", {"--port"}}},
        {"port without its value, Windows", windows_rules, {"--port"}, std::nullopt, false, std::nullopt,
         {"{1} needs an I/O address", {"--port"}}},
        {"port with simulate", linux_rules, {"--simulate", "--port=1"}, std::nullopt, false,
         std::nullopt,
         {"{1} and --simulate do not go together: the simulated port has no address", {"--port"}}},
        {"simulate where the target has none", windows_rules, {"--simulate"}, std::nullopt, false, std::nullopt,
         {"unknown argument '{1}'", {"--simulate"}}},
        {"unknown", linux_rules, {"-x"}, std::nullopt, false, std::nullopt,
         {"unknown argument '{1}'", {"-x"}}},
        {"two actions", linux_rules, {"--help", "--version"}, std::nullopt, false, std::nullopt,
         {"too many arguments"}},
        {"a value and more", windows_rules, {"--port", "1", "2"}, std::nullopt, false, std::nullopt,
         {"too many arguments"}},
    };
    for (const Language& language : test_language::all()) {
        SCOPED_TRACE(language.name);
        // The language is switched before parsing because the parser itself puts the message into
        // words. A missing locale stops the test, since comparing under the wrong language would
        // prove nothing.
        ASSERT_TRUE(test_language::use(language)) << "no locale " << language.locale;
        for (const Case& row : cases) {
            SCOPED_TRACE(row.name);
            std::string problem;
            const auto options = parse_command_line(row.arguments, row.rules, problem);
            // A refused row ends here: it has no options to look into, and its expected line is
            // built for the language just set.
            if (!row.action) {
                EXPECT_FALSE(options);
                EXPECT_EQ(problem, row.problem.in(language));
                continue;
            }
            // Fatal, because the lines below dereference options; the parser's message tells why
            // an expected success was refused.
            ASSERT_TRUE(options) << problem;
            EXPECT_EQ(options->action, *row.action);
            EXPECT_EQ(options->simulate, row.simulate);
            EXPECT_EQ(options->port, row.port);
        }
    }
    // The language outlasts this test, so it is put back to English for whatever runs next in the
    // same process.
    test_language::use(test_language::english);
}

}  // namespace
