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
    const Setting_Read read = read_setting(files, port_key);
    if (read.problem) {
        decision.problem = problem_text(*read.problem);
        return decision;
    }
    if (!read.setting)
        return decision;
    const port::Port_Value what{std::string(port_key.name), port::devices_name_ports};
    std::string problem;
    if (auto choice = port::parse_port_choice(read.setting->value, what, problem))
        decision.port = std::move(*choice);
    else
        decision.problem = read.setting->file + ": " + problem;
    return decision;
}

}  // namespace settings
