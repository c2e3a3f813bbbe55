// lptctl on Windows: inpout32.dll, lptpanel.ini beside the program, the registry's list of ports.
#include "system.h"

#include <windows.h>
#include <shellapi.h>
#include <mmsystem.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "commands.h"
#include "messages/messages.h"
#include "port/inpout32_port.h"
#include "port/io_devices.h"
#include "settings/port_choice.h"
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

UINT console_code_page = 0;

void restore_console_code_page()
{
    SetConsoleOutputCP(console_code_page);
}

void end_fine_timer()
{
    timeEndPeriod(1);
}

void prepare_console()
{
    // Windows' clock ticks every 15.6 ms unless a program asks for finer: watch's interval and
    // the sleep of a pulse need the millisecond.
    if (timeBeginPeriod(1) == TIMERR_NOERROR)
        std::atexit(end_fine_timer);
    // Takes the current directory out of the DLL search for everything loaded later.
    SetDllDirectoryW(L"");
    // The program's texts are UTF-8; the console keeps its code page after the program, so the
    // user's is given back at the end.
    console_code_page = GetConsoleOutputCP();
    if (console_code_page != 0 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_console_code_page);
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

bool panel_holds_chosen(const port::Held_Port& held, bool simulate, const std::optional<std::string>& port_option)
{
    const settings::Port_Decision decision = settings::choose_port(port_option);
    return decision.chosen() && port::panel_holds(held, simulate, decision.port, std::string());
}

std::unique_ptr<port::Port_Library> chosen_port(const std::optional<std::string>& port_option,
                                                std::chrono::milliseconds, std::string& problem)
{
    const settings::Port_Decision decision = settings::choose_port(port_option);
    if (!decision.chosen()) {
        problem = decision.usage_problem ? messages::sentence("{1} (try --help)", decision.problem) : decision.problem;
        return nullptr;
    }
    return std::make_unique<port::Inpout32_Port>(decision.port.address);
}

std::unique_ptr<port::Port_Library> simulated_port()
{
    return nullptr;
}

Listed_Port simulated_listed_port()
{
    return {};
}

namespace {

// LPT1 and lpt1 are one name to Windows.
bool same_name(const std::string& one, const std::string& other)
{
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(), [&](char a, char b) { return upper(a) == upper(b); });
}

// A port's base address: the first I/O range of the listed parallel port Windows names so.
std::optional<unsigned long> base_of(const std::string& name, const port::Io_Devices& devices)
{
    if (devices)
        for (const port::Io_Device& device : *devices)
            if (device.parallel_port && !device.ranges.empty() && same_name(device.port_name, name))
                return device.ranges.front().first;
    return std::nullopt;
}

}  // namespace

// Windows lists its parallel ports' names (LPT1, ...) in the registry; their addresses are in
// the device list's resources (none under Wine).
std::vector<Listed_Port> listed_ports()
{
    std::vector<Listed_Port> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\PARALLEL PORTS", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    const port::Io_Devices devices = port::system_io_devices();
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
        const std::string port_name = windows::to_utf8(target.substr(slash == std::wstring::npos ? 0 : slash + 1));
        ports.push_back({port_name, base_of(port_name, devices), windows::to_utf8(name)});
    }
    RegCloseKey(key);
    return ports;
}

void stop_on_interrupt(std::atomic<bool>& stop)
{
    stop_flag = &stop;
    SetConsoleCtrlHandler(stop_now, TRUE);
}

// The status of a program that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
void end_as_interrupted()
{
    std::fflush(stdout);
    std::exit(static_cast<int>(0xC000013Au));
}

}  // namespace ctl
