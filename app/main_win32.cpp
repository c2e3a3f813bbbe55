// lptpanel on Windows: the panel on the Win32 API, the port through inpout32.dll. A GUI
// program has no console: what the command line asks for, or what is wrong with it, shows in a
// message box.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "panel_service.h"
#include "messages/messages.h"
#include "panel/form1.h"
#include "port/inpout32_port.h"
#include "settings/port_choice.h"
#include "toolkit/application.h"
#include "toolkit/start_up_problem.h"
#include "toolkit/start_up_text.h"
#include "win32/windows_system.h"

#ifndef LPTPANEL_VERSION
// For a build that does not define the version itself.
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Comes first, since a change to the DLL search acts only on libraries loaded after it.
    windows::keep_current_folder_out_of_dll_search();
    // Precedes parsing, because the parser's problems and the usage text are put into words as
    // they are made.
    messages::use_users_language();

    // Owns the characters that the string_views below point into; the port value is copied into
    // options as a std::string.
    const std::vector<std::string> given = windows::command_line_arguments();
    std::string problem;
    // With false for simulate, the parser answers --simulate as an unknown argument.
    const Command_Line_Rules rules{port::Port_Value{"--port", port::devices_name_ports}, false};
    const auto options = parse_command_line(std::vector<std::string_view>(given.begin(), given.end()), rules, problem);
    if (!options)
        return toolkit::report_command_line_problem(problem, usage_text(), 2);
    // Help and version return here, before a port is chosen or a library installed.
    switch (options->action) {
    case Command_Line::Action::help:
        return toolkit::show_start_up_text(usage_text(), 0);
    case Command_Line::Action::version:
        return toolkit::show_start_up_text(std::string("lptpanel ") + LPTPANEL_VERSION, 0);
    case Command_Line::Action::run:
        break;
    }

    // Three outcomes: a mistake on the command line, shown together with the usage text; another
    // problem, such as one in the settings, shown alone; or a port to go on with. The usage
    // problem is tested first because it also leaves no port chosen.
    const settings::Port_Decision decision = settings::choose_port(options->port);
    if (decision.usage_problem)
        return toolkit::report_command_line_problem(decision.problem, usage_text(), 2);
    if (!decision.chosen())
        return toolkit::report_start_up_problem(decision.problem, 2);

    auto watched = std::make_unique<app::Watched_Port>(std::make_unique<port::Inpout32_Port>(decision.port.address));
    // Taken before the move, which leaves watched null. The object itself stays where it is, so
    // the reference remains good for the service.
    app::Watched_Port& port = *watched;
    port::install_port_library(std::move(watched));
    Form1 form;
    // Declared after form and so destroyed before it: the service keeps a reference to the form.
    std::unique_ptr<app::Panel_Service> service;
    // Captures locals by reference, which works because they outlive run_application; service
    // lives out here so that it is not gone when the lambda returns.
    const auto serve_scripts = [&] {
        port::Held_Port held;
        // No chosen address stands for the default port, 888 (0x378), as the usage text says.
        held.base = decision.port.address.value_or(888);
        service = app::start_panel_service(form, port, held);
    };
    return toolkit::run_application(form, serve_scripts);
}
