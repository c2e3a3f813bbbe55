#include "settings/port_settings.h"

Port_Settings read_port_settings(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        const Settings_File_Bytes read = read_settings_file(file);
        if (read.missing)
            continue;
        if (read.problem)
            return {std::nullopt, read.problem};
        settings::Port_Entry entry = settings::find_port(read.bytes, file);
        if (entry.problem)
            return {std::nullopt, std::move(entry.problem)};
        if (entry.value)
            return {Port_Setting{std::move(*entry.value), file}, std::nullopt};
    }
    return {};
}
