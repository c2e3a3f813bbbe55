// lptpanel on Linux: the panel on Qt 6 Widgets, the port through ppdev or simulated.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "command_line.h"
#include "panel_service.h"
#include "messages/messages.h"
#include "panel/form1.h"
#include "port/ppdev_port.h"
#include "port/simulated_port.h"
#include "settings/port_choice.h"
#include "settings/port_settings.h"
#include "toolkit/application.h"
#include "toolkit/choice_message.h"
#include "toolkit/start_up_problem.h"

#ifndef LPTPANEL_VERSION
#define LPTPANEL_VERSION "unknown"
#endif

namespace {

// --help: a paragraph or option per text, each with its own line breaks and indent, so that a
// translation may break its lines where its words need: within 80 columns, and never inside a
// command, a path or an option.
std::string usage_text()
{
    using messages::translated;
    std::string text = translated("Usage: lptpanel [--port ADDRESS|DEVICE | --simulate]\n");
    text += translated("Switches the eight data lines of a parallel port from one window: the port at\n"
                       "I/O address 888 (0x378), or the one chosen with --port.\n"
                       "A checked box drives its line low (on); box k is data line D(k-1), connector\n"
                       "pin k+1.\n");
    text += "\n";
    text += translated("  --port ADDRESS  use the parallel port at this I/O base address, decimal or\n"
                       "                  hexadecimal with 0x, such as a PCIe card's (the kernel logs\n"
                       "                  \"parport1: PC-style at 0xe010\";\n"
                       "                  /proc/sys/dev/parport/*/base-addr lists every port's\n"
                       "                  address):\n"
                       "                    lptpanel --port 0xe010\n");
    text += translated("  --port DEVICE   use this ppdev device, such as: lptpanel --port /dev/parport1\n");
    text += translated("  --simulate      use no hardware: print each write as\n"
                       "                  \"Out32 888 <value> <D7..D0>\"\n");
    text += translated("  -h, --help      show this help and exit\n");
    text += translated("  --version       show the version and exit\n");
    text += "\n";
    text += translated("Without --port the port is the one in the user's\n"
                       "~/.config/lptpanel/lptpanel.conf (the folder is $XDG_CONFIG_HOME where set),\n"
                       "else in /etc/xdg/lptpanel/lptpanel.conf:\n"
                       "  [lptpanel]\n"
                       "  port=0xe010\n");
    text += "\n";
    text += translated("The port is reached through /dev/parportN (ppdev); members of the group lp may\n"
                       "use it: sudo usermod -aG lp $USER, then log in again.\n");
    return text;
}

// "lptpanel: <problem> (try --help)" on standard error.
void report_usage_problem(const std::string& problem)
{
    messages::print_error_line("lptpanel: " + messages::sentence("{1} (try --help)", problem) + "\n");
}

// The port as settings::choose_port decides it. A bad value on the command line is reported on
// standard error; one in a settings file (naming the file) also in a message box, since a
// program started from a menu has no terminal. Either is none.
std::optional<port::Ppdev_Choice> choose_port(const Command_Line& options)
{
    const settings::Port_Decision decision = settings::choose_port(options.port);
    if (decision.chosen())
        return decision.port;
    if (decision.usage_problem)
        report_usage_problem(decision.problem);
    else
        toolkit::report_start_up_problem(decision.problem, 2);
    return std::nullopt;
}

// No port where the panel's writes were to go, but others: the user may take one, which is
// kept in the user's settings file for the next start.
std::optional<std::size_t> offer_other_ports(const std::string& message, const std::vector<port::Offered_Port>& ports)
{
    std::vector<std::string> labels;
    for (const port::Offered_Port& offered : ports)
        labels.push_back(messages::sentence("Use {1} at {2}", offered.name, port::hex_text(offered.address)));
    const std::size_t taken = toolkit::offer_choices(message, labels);
    if (const auto problem = write_port_setting(user_settings_file(), port::hex_text(ports[taken].address)))
        messages::print_error_line("lptpanel: " + settings::problem_text(*problem) + "\n");
    return taken;
}

// --help and --version, in the terminal's character set: a text that did not reach standard
// output is a failure.
int print(const std::string& text)
{
    if (std::fputs(messages::for_terminal(text).c_str(), stdout) == EOF || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        messages::print_error_line(
            "lptpanel: " + messages::sentence("cannot write to standard output: {1}", messages::error_text(error)) + "\n");
        return 1;
    }
    return 0;
}

// A closed standard descriptor would be taken by the next file or connection opened (the X
// connection, say), and the trace or an error line written into it. Each closed one gets
// /dev/null, read-only, so that a write to it still fails as it would have.
void fill_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDONLY);
            // Without /dev/null there is nothing safe to go on with, nor anywhere to say so.
            if (opened != fd)
                std::_Exit(EXIT_FAILURE);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    fill_closed_standard_descriptors();
    // A reader that goes away (lptpanel --simulate | head -n1) must make the write fail with
    // EPIPE and be reported, not kill the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    messages::use_users_language();

    std::string problem;
    const Command_Line_Rules rules{port::Port_Value{"--port", port::devices_name_ports}, true};
    const auto options = parse_command_line(std::vector<std::string_view>(argv + 1, argv + argc), rules, problem);
    if (!options) {
        report_usage_problem(problem);
        return 2;
    }
    switch (options->action) {
    case Command_Line::Action::help:
        return print(usage_text());
    case Command_Line::Action::version:
        return print(std::string("lptpanel ") + LPTPANEL_VERSION + "\n");
    case Command_Line::Action::run:
        break;
    }

    std::unique_ptr<port::Port_Library> library;
    const port::Ppdev_Port* ppdev_port = nullptr;
    if (options->simulate) {
        library = std::make_unique<port::Simulated_Port>(stdout);
    } else {
        const auto choice = choose_port(*options);
        if (!choice)
            return 2;
        auto ppdev = std::make_unique<port::Ppdev_Port>(*choice);
        ppdev->offer_other_ports(offer_other_ports);
        ppdev_port = ppdev.get();
        library = std::move(ppdev);
    }
    auto watched = std::make_unique<app::Watched_Port>(std::move(library));
    app::Watched_Port& port = *watched;
    port::install_port_library(std::move(watched));

    Form1 form(options->simulate ? Form1::Port_Kind::simulated : Form1::Port_Kind::hardware);
    std::unique_ptr<app::Panel_Service> service;
    // The port is open by then (the start-up write): the service can say which it is.
    const auto serve_scripts = [&] {
        port::Held_Port held;
        held.simulated = options->simulate;
        if (ppdev_port) {
            held.device = ppdev_port->device();
            held.base = ppdev_port->base();
        }
        service = app::start_panel_service(form, port, held);
    };
    return toolkit::run_application(form, serve_scripts);
}
