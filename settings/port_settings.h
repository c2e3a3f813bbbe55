// Where the settings files are and what they name (the rules of their text: settings_file.h):
// Linux: the user's $XDG_CONFIG_HOME/lptpanel/lptpanel.conf (~/.config/... by default), then the
// machine's /etc/xdg/lptpanel/lptpanel.conf. Windows: lptpanel.ini beside lptpanel.exe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/settings_file.h"

// A key's value, as the first file that has an entry of it says.
struct Setting {
    std::string value;  // as the file has it
    std::string file;   // the file it came from
};

struct Setting_Read {
    std::optional<Setting> setting;           // none: no file has an entry of the key
    std::optional<settings::Problem> problem;  // a file that is there could not be read; then none
};

using Port_Setting = Setting;

struct Port_Settings {
    std::optional<Port_Setting> port;         // none: no file names a port
    std::optional<settings::Problem> problem;  // a file that is there could not be read; then no port
};

// The settings files, the one that wins first.
std::vector<std::string> settings_files();

// key's value in the first of files that has an entry of it. A missing file is no error.
Setting_Read read_setting(const std::vector<std::string>& files, const settings::Key& key);

// The port of the first of files that names one.
Port_Settings read_port_settings(const std::vector<std::string>& files);

// One file's bytes, as the target's binding reads them: refused where it is not a regular file
// or is larger than settings::max_file_size.
struct Settings_File_Bytes {
    bool missing = false;
    std::string bytes;
    unsigned int mode = 0;  // its permission bits, where the system has them
    std::optional<settings::Problem> problem;
};
Settings_File_Bytes read_settings_file(const std::string& file);

#ifndef _WIN32
// The user's file, the one a port chosen in the program is kept in.
std::string user_settings_file();

// Makes file's port value (and the file and its folder where missing), changing nothing else:
// a new file beside it takes its place at once. None, or why it is not kept.
std::optional<settings::Problem> write_port_setting(const std::string& file, const std::string& value);
#endif
