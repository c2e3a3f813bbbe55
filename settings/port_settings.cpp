/*
 * Walks the settings files in the caller's order and stops at the first that has an entry of the
 * key or a problem, so a file that cannot be read, or whose value is refused, is reported and not
 * passed over for the next.
 */
#include "settings/port_settings.h"

Setting_Read read_setting(const std::vector<std::string>& files, const settings::Key& key)
{
    for (const std::string& file : files) {
        const Settings_File_Bytes read = read_settings_file(file);
        if (read.missing)
            continue;
        if (read.problem)
            return {std::nullopt, read.problem};
        settings::Entry entry = settings::find_entry(read.bytes, key, file);
        if (entry.problem)
            return {std::nullopt, std::move(entry.problem)};
        if (entry.value)
            return {Setting{std::move(*entry.value), file}, std::nullopt};
    }
    return {};
}

Port_Settings read_port_settings(const std::vector<std::string>& files)
{
    Setting_Read read = read_setting(files, settings::port_key);
    return {std::move(read.setting), std::move(read.problem)};
}
