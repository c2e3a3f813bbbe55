#include "settings/port_choice.h"

#include "port/port_library.h"
#include "settings/port_settings.h"

namespace settings {

Port_Decision choose_port(const std::optional<std::string>& command_line_value)
{
    if (command_line_value)
        return choose_port(command_line_value, {});
    try {
        return choose_port(command_line_value, settings_files());
    } catch (const port::Port_Error& error) {
        // Windows: the program's own folder, where its file is, cannot be found.
        return {{}, error.what()};
    }
}

Port_Decision choose_port(const std::optional<std::string>& command_line_value, const std::vector<std::string>& files)
{
    Port_Decision decision;
    if (command_line_value) {
        const port::Port_Value what{"--port", port::devices_name_ports};
        if (auto choice = port::parse_port_choice(*command_line_value, what, decision.problem))
            decision.port = std::move(*choice);
        else
            decision.usage_problem = true;
        return decision;
    }
    const Port_Settings settings = read_port_settings(files);
    if (settings.problem) {
        decision.problem = problem_text(*settings.problem);
        return decision;
    }
    if (!settings.port)
        return decision;
    const port::Port_Value what{"port", port::devices_name_ports};
    std::string problem;
    if (auto choice = port::parse_port_choice(settings.port->value, what, problem))
        decision.port = std::move(*choice);
    else
        decision.problem = settings.port->file + ": " + problem;
    return decision;
}

}  // namespace settings
