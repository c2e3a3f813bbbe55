/*
 * Turns the argument list into one Command_Line, or into none with a sentence in problem. A first
 * pass over all the arguments looks only for a port option beside --simulate; a second step takes
 * the first argument as the one option and counts how many arguments it used. Anything left over
 * is refused, so options cannot be combined.
 */
#include "command_line.h"

#include "messages/messages.h"

using messages::sentence;

std::optional<Command_Line> parse_command_line(const std::vector<std::string_view>& arguments,
                                               const Command_Line_Rules& rules, std::string& problem)
{
    const std::string& port_option = rules.port.name;
    // With the "=" in the prefix, --port=0x378 matches and --ports does not; substr on a shorter
    // argument just gives all of it.
    const std::string port_prefix = port_option + "=";
    const auto is_port = [&](std::string_view argument) {
        return argument == port_option || argument.substr(0, port_prefix.size()) == port_prefix;
    };
    const auto is_simulate = [&](std::string_view argument) { return rules.simulate && argument == "--simulate"; };
    bool port = false;
    bool simulate = false;
    // Scanned before the first option is taken, otherwise this pair would end as "too many
    // arguments".
    for (std::string_view argument : arguments) {
        port = port || is_port(argument);
        simulate = simulate || is_simulate(argument);
    }
    if (port && simulate) {
        problem = sentence("{1} and --simulate do not go together: the simulated port has no address", port_option);
        return std::nullopt;
    }

    Command_Line options;
    if (arguments.empty())
        return options;
    const std::string_view first = arguments[0];
    std::size_t used = 1;
    if (first == "--help" || first == "-h") {
        options.action = Command_Line::Action::help;
    } else if (first == "--version") {
        options.action = Command_Line::Action::version;
    } else if (is_simulate(first)) {
        options.simulate = true;
    } else if (is_port(first)) {
        std::string_view value;
        if (first == port_option) {
            if (arguments.size() < 2) {
                problem = port::missing_value_problem(rules.port);
                return std::nullopt;
            }
            value = arguments[1];
            used = 2;
        } else {
            value = first.substr(port_prefix.size());
        }
        options.port = std::string(value);
    } else {
        problem = sentence("unknown argument '{1}'", messages::shown(first));
        return std::nullopt;
    }
    // used is 2 only for a separate port value: --port 0x378 passes, --port=0x378 0x378 does not
    // (2 > 1).
    if (arguments.size() > used) {
        problem = sentence("too many arguments");
        return std::nullopt;
    }
    return options;
}
