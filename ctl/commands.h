// lptctl's commands: set, get, pulse, watch and list, as the command line names them, and what
// each does to a port's registers. Plain C++ over port/: no system call of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "port/panel_port.h"
#include "port/port_registers.h"

namespace ctl {

// A register's raw value, or a pin's level.
struct Item {
    std::optional<port::Register> register_at;  // none: the pin
    port::Connector_Pin pin{};
};

struct Command {
    enum class Kind { set, get, pulse, watch, list } kind = Kind::list;
    std::optional<std::uint8_t> value;                          // set VALUE, pulse VALUE
    std::vector<std::pair<port::Connector_Pin, int>> levels;    // set PIN=LEVEL ...
    std::vector<Item> items;                                    // get; none: all three registers
    std::chrono::microseconds width{0};                         // pulse
    std::vector<port::Connector_Pin> watched;                   // watch: status pins
    std::optional<unsigned long> count;                         // watch --count
    std::optional<std::chrono::microseconds> timeout;           // watch --timeout
    std::chrono::microseconds interval = std::chrono::milliseconds(1);  // watch --interval
};

// "500us", "5ms", "1.5s", "0": none where it is no duration, and why in problem (name: how it
// is called there, "--wait" say).
std::optional<std::chrono::microseconds> parse_duration(std::string_view text, const std::string& name,
                                                        std::string& problem);

// The command and its arguments, from the command's name on. simulated: the status pins may be
// set (that is how the simulated port's status lines are driven). On a bad one: none, and the
// one line that says why in problem.
std::optional<Command> parse_command(const std::vector<std::string_view>& arguments, bool simulated,
                                     std::string& problem);

// Where the commands write their answers; a line that does not reach it throws Output_Error.
class Output {
public:
    explicit Output(std::FILE* stream) : stream_(stream) {}
    void line(const std::string& text);

private:
    std::FILE* stream_;
};

struct Output_Error {
    int error;
};

// Runs set, get, pulse or watch on the port. watch ends when stop becomes true (a signal); a
// pulse then ends early, its byte written back, and run returns false: the program is to end as
// the signal has it. A port that fails throws port::Port_Error.
bool run(const Command& command, port::Port_Registers& port, port::Port_Library& library, Output& output,
         const std::atomic<bool>& stop);

// One line of list: "parport0 888 0x378 /dev/parport0"; "-" for a base the system does not give,
// nothing for a device where there is none.
std::string port_line(const std::string& name, std::optional<unsigned long> base, const std::string& device);

// A parallel port as the system lists it.
struct Listed_Port {
    std::string name;
    std::optional<unsigned long> base;  // where the system gives it
    std::string device;                 // empty where there is none
};

// list's lines: one per port, the running panel's (held) ended with "lptpanel": the port of its
// device, or where it names none, of its address. A panel's port that none of them is gets a line
// of its own, "-" for the name the system does not give, so that list always says which port the
// panel holds. A panel on the simulated port holds none of the system's.
std::vector<std::string> list_lines(const std::vector<Listed_Port>& ports, const std::optional<port::Held_Port>& held);

}  // namespace ctl
