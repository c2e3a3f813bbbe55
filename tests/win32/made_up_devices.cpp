// lptpanel-seams.exe and lptctl-seams.exe: the programs with a made-up device list in place of
// the system's, so that a test under Wine (which lists none) sees an address refused by its
// device's name, a listed parallel port's taken, and a port's address beside its name. The file
// LPTPANEL_TEST_IO_DEVICES names holds a line per device:
// "name<TAB>parallel|other<TAB>0x60-0x60 0x64-0x64[<TAB>LPT1]"; without it, the system's list.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "port/io_devices.h"

namespace {

wchar_t list_file[MAX_PATH];

bool list_file_named()
{
    const DWORD length = GetEnvironmentVariableW(L"LPTPANEL_TEST_IO_DEVICES", list_file, MAX_PATH);
    return length > 0 && length < MAX_PATH;
}

// A list file that cannot be read lists no device.
port::Io_Devices made_up_devices()
{
    std::vector<port::Io_Device> devices;
    const HANDLE file = CreateFileW(list_file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return devices;
    std::string text(65536, '\0');
    DWORD got = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(file);
    text.resize(got);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first_tab = line.find('\t'), second_tab = line.find('\t', first_tab + 1);
        if (first_tab == std::string::npos || second_tab == std::string::npos)
            continue;
        port::Io_Device device{line.substr(0, first_tab),
                               line.substr(first_tab + 1, second_tab - first_tab - 1) == "parallel", {}, {}};
        const std::size_t third_tab = line.find('\t', second_tab + 1);
        if (third_tab != std::string::npos)
            device.port_name = line.substr(third_tab + 1);
        const std::string ranges = line.substr(second_tab + 1, third_tab - second_tab - 1);
        const char* at = ranges.c_str();
        char* after = nullptr;
        while (*at) {
            const unsigned long first = std::strtoul(at, &after, 0);
            if (after == at || *after != '-')
                break;
            const unsigned long last = std::strtoul(after + 1, &after, 0);
            device.ranges.push_back({static_cast<port::Io_Address>(first), static_cast<port::Io_Address>(last)});
            at = after;
            while (*at == ' ')
                ++at;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

// Before wWinMain, so before the port is chosen.
[[maybe_unused]] const bool replaced = list_file_named() &&
                                       (port::replace_io_device_lookup_for_tests(made_up_devices), true);

}  // namespace
