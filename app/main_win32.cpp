// lptpanel on Windows: the panel on the Win32 API, the port through inpout32.dll. A GUI
// program has no console: what the command line asks for, or what is wrong with it, shows in a
// message box.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "messages/messages.h"
#include "panel/form1.h"
#include "port/inpout32_port.h"
#include "settings/port_choice.h"
#include "toolkit/application.h"
#include "win32/windows_text.h"

#ifndef LPTPANEL_VERSION
#define LPTPANEL_VERSION "unknown"
#endif

namespace {

// --help: a paragraph or option per text, so that a translation may word each its own way. A
// message box breaks the lines itself.
std::string usage_text()
{
    using messages::translated;
    std::string text = translated("Usage: lptpanel [--port ADDRESS]\n");
    text += translated("Switches the eight data lines of a parallel port from one window: the port at I/O address "
                       "888 (0x378), or the one chosen with --port or in lptpanel.ini.\n");
    text += "\n";
    text += translated("--port ADDRESS\tuse the parallel port at this I/O base address, decimal or hexadecimal with "
                       "0x, such as a PCIe card's (Device Manager, the port's Properties, Resources: the first I/O "
                       "range): lptpanel --port 0xE010\n");
    text += translated("-h, --help\tshow this help\n");
    text += translated("--version\tshow the version\n");
    text += "\n";
    text += translated("Without --port the port is the one in lptpanel.ini beside lptpanel.exe:\n"
                       "[lptpanel]\n"
                       "port=0xE010");
    return text;
}

using windows::to_wide;

int show(const std::string& text, UINT icon, int status)
{
    MessageBoxW(nullptr, to_wide(text).c_str(), L"lptpanel", MB_OK | icon | MB_TASKMODAL);
    return status;
}

// The problem, then the usage; a problem is also one line on standard error where there is one.
int refuse(const std::string& problem, bool with_usage)
{
    const std::string line = "lptpanel: " + problem + "\n";
    HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output && error_output != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(error_output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    return show(problem + (with_usage ? "\n\n" + usage_text() : std::string()), MB_ICONERROR, 2);
}

std::vector<std::string> arguments()
{
    std::vector<std::string> result;
    for (int index = 1; index < __argc; ++index)
        result.push_back(windows::to_utf8(__wargv[index]));
    return result;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Takes the current directory out of the DLL search for everything loaded later.
    SetDllDirectoryW(L"");
    messages::use_users_language();

    const std::vector<std::string> given = arguments();
    std::string problem;
    const Command_Line_Rules rules{port::Port_Value{"--port", port::devices_name_ports}, false};
    const auto options = parse_command_line(std::vector<std::string_view>(given.begin(), given.end()), rules, problem);
    if (!options)
        return refuse(problem, true);
    switch (options->action) {
    case Command_Line::Action::help:
        return show(usage_text(), MB_ICONINFORMATION, 0);
    case Command_Line::Action::version:
        return show(std::string("lptpanel ") + LPTPANEL_VERSION, MB_ICONINFORMATION, 0);
    case Command_Line::Action::run:
        break;
    }

    const settings::Port_Decision decision = settings::choose_port(options->port);
    if (!decision.chosen())
        return refuse(decision.problem, decision.usage_problem);

    port::install_port_library(std::make_unique<port::Inpout32_Port>(decision.port.address));
    Form1 form;
    return toolkit::run_application(form);
}
