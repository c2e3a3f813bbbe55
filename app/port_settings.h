// The settings file, the same text on every system:
//     [lptpanel]
//     port=0xE010
// Linux: the user's $XDG_CONFIG_HOME/lptpanel/lptpanel.conf (~/.config/... by default), then the
// machine's /etc/xdg/lptpanel/lptpanel.conf. Windows: lptpanel.ini beside lptpanel.exe.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Port_Setting {
    std::string value;  // as the file has it
    std::string file;   // the file it came from
};

struct Port_Settings {
    std::optional<Port_Setting> port;  // none: no file names a port
    std::string problem;               // a file that is there could not be read; then no port
};

// The settings files, the one that wins first.
std::vector<std::string> settings_files();

// The port of the first of files that names one. A missing file is no error.
Port_Settings read_port_settings(const std::vector<std::string>& files);

#ifndef _WIN32
// The user's file, the one a port chosen in the program is kept in.
std::string user_settings_file();

// Writes port=value to file (and makes its folder); an empty result, or why it failed.
std::string write_port_setting(const std::string& file, const std::string& value);
#endif
