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
        // 889 is the status register, one above the base address 888. Reads of other registers
        // return 0 and leave the script as it is, so they cannot use up a status meant for watch.
        if (port_address != 889)
            return 0;
        // The last status is never taken out, so reads past the end repeat it: {0x78, 0x38} gives
        // 0x78, then 0x38 for as long as watch reads. The script must hold at least one status,
        // since front() needs an element.
        if (statuses.size() > 1) {
            const std::uint8_t next = statuses.front();
            statuses.pop_front();
            return next;
        }
        return statuses.front();
    }
    bool wait_for_interrupt(std::chrono::microseconds) override
    {
        // This ends watch's loop: without the stop flag a row whose interrupts are used up would
        // wait forever. stop must point at the flag before the first wait.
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
    // Points at the flag inside the watch helper below, so it holds only while that call runs; the
    // helper sets it anew for each run.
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
    // rewind flushes what was written and makes the stream readable from its start; C does not
    // allow a read straight after a write without such a step.
    std::rewind(stream);
    std::vector<std::string> lines;
    char line[128];
    while (std::fgets(line, sizeof line, stream)) {
        // fgets keeps the newline, and the length from find cuts it off. A line has to end in one
        // within the buffer's 127 characters.
        std::string text(line, std::string(line).find('\n'));
        const auto space = text.find(' ');
        // The first line is kept whole, because it carries no seconds and its own first space
        // separates two pins: cutting there would lose "10=1". Later lines lose what stands before
        // their first space.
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
    // Bits 3 to 6 are pins 15, 13, 12 and 10; bit 7 is pin 11, inverted. So 0x78 reads as all five
    // high, 0x38 has pin 10 low and 0x58 pin 12 low. In the first row both reads are equal, and
    // the interrupt alone reveals the pulse.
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
        // A new port for each row, since a run consumes its script.
        Scripted_Port library;
        library.statuses = row.statuses;
        library.interrupts = row.interrupts;
        EXPECT_EQ(watch(library, row.arguments), row.lines);
    }
}

TEST(List, ThePanelsPortIsMarkedOrGivenALineOfItsOwn)
{
    using Ports = std::vector<ctl::Listed_Port>;
    const Ports linux_ports{{"parport0", 888, "/dev/parport0"}, {"parport1", 888, "/dev/parport1"}};
    const Ports windows_ports{{"LPT1", 888, "\\Device\\Parallel0"}, {"LPT3", 57360, "\\Device\\Parallel2"}};
    // Without an address both number columns show "-", and a panel known by its address alone
    // cannot be matched to this entry: it gets a line of its own.
    const Ports no_addresses{{"LPT1", std::nullopt, "\\Device\\Parallel0"}};
    const auto panel = [](std::string device, std::optional<unsigned long> base, bool simulated = false) {
        return std::optional(port::Held_Port{simulated, std::move(device), base});
    };
    struct Case {
        const char* name;
        Ports ports;
        std::optional<port::Held_Port> held;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no panel", windows_ports, std::nullopt, {"LPT1 888 0x378 \\Device\\Parallel0", "LPT3 57360 0xE010 \\Device\\Parallel2"}},
        {"by its address", windows_ports, panel("", 57360),
         {"LPT1 888 0x378 \\Device\\Parallel0", "LPT3 57360 0xE010 \\Device\\Parallel2 lptpanel"}},
        // Two ports at one address (a made-up machine): the device decides, not the address.
        {"by its device", linux_ports, panel("/dev/parport1", 888),
         {"parport0 888 0x378 /dev/parport0", "parport1 888 0x378 /dev/parport1 lptpanel"}},
        {"listed without addresses", no_addresses, panel("", 888),
         {"LPT1 - - \\Device\\Parallel0", "- 888 0x378 lptpanel"}},
        {"nothing listed", {}, panel("", 888), {"- 888 0x378 lptpanel"}},
        {"a device the list lacks", linux_ports, panel("/dev/parport7", 632),
         {"parport0 888 0x378 /dev/parport0", "parport1 888 0x378 /dev/parport1", "- 632 0x278 /dev/parport7 lptpanel"}},
        {"the simulated port is none of the system's", linux_ports, panel("", std::nullopt, true),
         {"parport0 888 0x378 /dev/parport0", "parport1 888 0x378 /dev/parport1"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ctl::list_lines(row.ports, row.held), row.lines);
    }
}

}  // namespace
