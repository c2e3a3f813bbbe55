// Which port a program uses, decided once for every program: --port's value where given, else
// the port of the first settings file that names one (Linux: the user's, then the machine's;
// Windows: lptpanel.ini), else none, which is the program's own port (888). The files' text:
// settings_file.h. Linux takes an address or a device, Windows an address.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "port/port_address.h"

namespace settings {

struct Port_Decision {
    port::Port_Choice port;  // the port chosen, where problem is empty
    std::string problem;     // else why there is none: the sentence the user reads
    bool usage_problem = false;  // it is the command line's value at fault (say how to get help)

    bool chosen() const { return problem.empty(); }
};

// command_line_value: --port's value as given. The target's own settings files. Where the
// port is reached by address alone (Windows), an address of another device is refused too.
Port_Decision choose_port(const std::optional<std::string>& command_line_value);

// The same with files for the settings files, the one that wins first.
Port_Decision choose_port(const std::optional<std::string>& command_line_value, const std::vector<std::string>& files);

}  // namespace settings
