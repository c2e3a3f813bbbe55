// lptctl on Windows: inpout32.dll, lptpanel.ini beside the program, the registry's list of ports.
#include "system.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "commands.h"
#include "port/inpout32_port.h"
#include "settings/port_settings.h"
#include "win32/windows_text.h"

namespace ctl {

namespace {

std::atomic<bool>* stop_flag = nullptr;

BOOL WINAPI stop_now(DWORD)
{
    if (!stop_flag)
        return FALSE;
    *stop_flag = true;
    return TRUE;
}

}  // namespace

System_Rules system_rules()
{
    return {false, false};
}

void prepare_console()
{
    // Takes the current directory out of the DLL search for everything loaded later.
    SetDllDirectoryW(L"");
    // The program's texts are UTF-8.
    SetConsoleOutputCP(CP_UTF8);
}

std::vector<std::string> arguments(int, char**)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int index = 1; wide && index < count; ++index)
        result.push_back(windows::to_utf8(wide[index]));
    LocalFree(wide);
    return result;
}

std::unique_ptr<port::Port_Library> chosen_port(const std::optional<std::string>& port_option,
                                                std::chrono::milliseconds, std::string& problem)
{
    std::optional<port::Io_Address> chosen;
    if (port_option) {
        chosen = port::parse_io_address(*port_option, port::Port_Value{"--port", false}, problem);
        if (!chosen)
            return nullptr;
    } else {
        const Port_Settings settings = read_port_settings(settings_files());
        if (settings.problem) {
            problem = settings::problem_text(*settings.problem);
            return nullptr;
        }
        if (settings.port) {
            chosen = port::parse_io_address(settings.port->value, port::Port_Value{"port", false}, problem);
            if (!chosen) {
                problem = settings.port->file + ": " + problem;
                return nullptr;
            }
        }
    }
    return std::make_unique<port::Inpout32_Port>(chosen);
}

std::unique_ptr<port::Port_Library> simulated_port()
{
    return nullptr;
}

// Windows lists its parallel ports' names (LPT1, ...) in the registry; their addresses are the
// driver's and are not named there.
std::vector<std::string> port_lines()
{
    std::vector<std::string> lines;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\PARALLEL PORTS", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return lines;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD name_size = 256;
        wchar_t data[256];
        DWORD data_size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size) !=
            ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        std::wstring target(data, data_size / sizeof(wchar_t));
        while (!target.empty() && target.back() == L'\0')
            target.pop_back();
        const auto slash = target.rfind(L'\\');
        lines.push_back(port_line(windows::to_utf8(target.substr(slash == std::wstring::npos ? 0 : slash + 1)),
                                  std::nullopt, windows::to_utf8(name)));
    }
    RegCloseKey(key);
    return lines;
}

void stop_on_interrupt(std::atomic<bool>& stop)
{
    stop_flag = &stop;
    SetConsoleCtrlHandler(stop_now, TRUE);
}

}  // namespace ctl
