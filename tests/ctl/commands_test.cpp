// lptctl's commands against a port whose status register and interrupts follow a script: what
// only a port with an interrupt shows (a pulse on pin 10 that is over before the read).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "ctl/commands.h"

namespace {

// Each wait gives the next of interrupts (none left: no interrupt, and watch is told to stop);
// each status read the next of statuses (none left: the last).
class Scripted_Port final : public port::Port_Library {
public:
    void Out32(std::uint16_t, std::int16_t) override {}
    std::int16_t Inp32(std::uint16_t port_address) override
    {
        if (port_address != 889)
            return 0;
        if (statuses.size() > 1) {
            const std::uint8_t next = statuses.front();
            statuses.pop_front();
            return next;
        }
        return statuses.front();
    }
    bool wait_for_interrupt(std::chrono::microseconds) override
    {
        if (interrupts.empty()) {
            *stop = true;
            return false;
        }
        const bool next = interrupts.front();
        interrupts.pop_front();
        return next;
    }

    std::deque<std::uint8_t> statuses;
    std::deque<bool> interrupts;
    std::atomic<bool>* stop = nullptr;
};

// watch's lines without their seconds.
std::vector<std::string> watch(Scripted_Port& library, const std::vector<std::string_view>& arguments)
{
    std::string problem;
    const auto command = ctl::parse_command(arguments, false, problem);
    EXPECT_TRUE(command) << problem;
    std::atomic<bool> stop = false;
    library.stop = &stop;
    std::FILE* stream = std::tmpfile();
    ctl::Output output(stream);
    port::Port_Registers registers(library);
    ctl::run(*command, registers, library, output, stop);
    std::rewind(stream);
    std::vector<std::string> lines;
    char line[128];
    while (std::fgets(line, sizeof line, stream)) {
        std::string text(line, std::string(line).find('\n'));
        const auto space = text.find(' ');
        lines.push_back(lines.empty() || space == std::string::npos ? text : text.substr(space + 1));
    }
    std::fclose(stream);
    return lines;
}

TEST(Watch, APulseOnTheInterruptPinOverBeforeTheReadIsTwoChanges)
{
    struct Case {
        const char* name;
        std::vector<std::string_view> arguments;
        std::deque<std::uint8_t> statuses;  // the first: the status at the start
        std::deque<bool> interrupts;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"pin 10 high, pulsed low and back", {"watch"}, {0x78, 0x78}, {true}, {"10=1 11=1 12=1 13=1 15=1", "10=0",
                                                                             "10=1"}},
        {"the interrupt and pin 10 low at the read", {"watch", "10"}, {0x78, 0x38}, {true}, {"10=1", "10=0"}},
        {"a change without an interrupt", {"watch", "10", "12"}, {0x78, 0x58}, {false}, {"10=1 12=1", "12=0"}},
        {"an interrupt, pin 10 not watched", {"watch", "11"}, {0x78, 0x78}, {true}, {"11=1"}},
        {"the count ends it between the two", {"watch", "--count", "1"}, {0x78, 0x78}, {true, true},
         {"10=1 11=1 12=1 13=1 15=1", "10=0"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Scripted_Port library;
        library.statuses = row.statuses;
        library.interrupts = row.interrupts;
        EXPECT_EQ(watch(library, row.arguments), row.lines);
    }
}

}  // namespace
