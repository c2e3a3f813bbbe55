// The command line of both entry points: --port VALUE (or --port=VALUE), --simulate where the
// target has a simulated port, -h/--help, --version; one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/port_address.h"

struct Command_Line_Rules {
    port::Port_Value port{"--port", false};
    bool simulate = false;  // the target has --simulate
};

struct Command_Line {
    enum class Action { run, help, version } action = Action::run;
    bool simulate = false;
    std::optional<std::string> port;  // the value of --port as given, checked by the target's port layer
};

// The options, or none and the one line that says what is wrong with them.
std::optional<Command_Line> parse_command_line(const std::vector<std::string_view>& arguments,
                                               const Command_Line_Rules& rules, std::string& problem);
