#include "settings/port_choice.h"

#include <stdexcept>

#include "messages/messages.h"
#include "settings/port_settings.h"

#ifdef _WIN32
#include "port/io_devices.h"
#endif

namespace settings {

namespace {

// Where the port is reached by address alone (Windows), never an address of another device:
// a write to the keyboard controller or to PCI configuration can reset or hang the machine.
void refuse_other_devices(Port_Decision& decision, const std::string& what)
{
#ifdef _WIN32
    if (decision.chosen() && decision.port.address)
        if (auto taken = port::check_io_address(*decision.port.address, what)) {
            decision.problem = std::move(*taken);
            decision.usage_problem = false;
        }
#else
    (void)decision;
    (void)what;
#endif
}

}  // namespace

Port_Decision choose_port(const std::optional<std::string>& command_line_value)
{
    if (command_line_value)
        return choose_port(command_line_value, {});
    try {
        return choose_port(command_line_value, settings_files());
    } catch (const std::runtime_error& error) {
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
        refuse_other_devices(decision, what.name);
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
    const std::string file = messages::shown(read.setting->file);
    std::string problem;
    if (auto choice = port::parse_port_choice(read.setting->value, what, problem))
        decision.port = std::move(*choice);
    else
        decision.problem = file + ": " + problem;
    refuse_other_devices(decision, file + ": " + what.name);
    return decision;
}

}  // namespace settings
