// lptctl: a parallel port's lines from scripts, over the panel's port layer and settings.
//
//   lptctl [--port ADDRESS|DEVICE | --simulate] [--wait DURATION] COMMAND [ARGUMENTS]
//
// Commands (values 0-255, decimal or 0x hexadecimal; pins the DB-25 connector's; levels
// electrical, 1 = high, whatever the register's inversion):
//   set VALUE              the data register becomes VALUE: one write; prints nothing
//   set PIN=LEVEL ...      data pins 2-9, control pins 1, 14, 16, 17 (and, on the simulated
//                          port only, the status pins 10-13, 15); one read and one write per
//                          register touched, data before control
//   get [ITEM ...]         ITEM: data, status, control (the register's value, decimal) or a
//                          pin 1-17 (0 or 1); one line, the answers separated by a space; no
//                          ITEM: "data=D status=S control=C"
//   pulse VALUE DURATION   DURATION: 500us, 5ms, 1.5s (at most a day); VALUE, then the data
//                          register's previous byte: two writes. Ctrl-C or SIGTERM ends the hold
//                          early: the byte is written back, then the signal ends the program.
//   watch [PIN ...] [--count N] [--timeout DURATION] [--interval DURATION]
//                          status pins 10, 11, 12, 13, 15 (default all, in that order): a line
//                          "10=1 11=0 12=1 13=1 15=1", then "SECONDS PIN=LEVEL" per change
//                          (seconds since the first line, six decimals, a point whatever the
//                          language). Polls every --interval (default 1ms); on Linux the port's
//                          interrupt (pin 10) wakes it at once where the port has one, and a pulse
//                          on pin 10 over before the read is two lines (there and back). Ends
//                          after N changes, at the timeout, or on Ctrl-C / SIGTERM, with status 0.
//   list                   "NAME BASE HEX DEVICE" per port ("parport0 888 0x378 /dev/parport0");
//                          "- -" for an address the system does not give; Windows: "LPT1 888
//                          0x378 \Device\Parallel0", the registry's names with the addresses
//                          the device list gives ("- -" where it gives none, as Wine). No port:
//                          no line, status 0. With --simulate the simulated port alone:
//                          "simulated 888 0x378 FILE".
// A running lptpanel on the same port (the user's, of the same session) is asked first: it
// writes for lptctl, one write for set VALUE, and its boxes follow; --no-panel opens the port
// itself all the same. list marks the panel's port with "lptpanel" at the end of its line (by
// its device, or where it has none, its address), and where no listed port is the panel's, ends
// with a line of its own for it: "- 57360 0xE010 lptpanel".
// The port: --port, else the settings files (as the panel's), else 888. --wait: how long a port
// that another program holds is waited for (default 3s, 0: not at all; Linux), then the panel's
// "busy" message. Exit status: 0 done; 1 the port (absent, no driver, no permission, busy, a
// failed access) or standard output; 2 the command line or a settings file. Errors: one line on
// standard error, "lptctl: headline: detail", in the user's language. The options come before
// the command; Windows has neither --simulate nor --wait (nothing holds a port there).
// Linux: each run claims the port, and the kernel's claim puts the control lines in its own
// state (control 12: pins 1, 14 and 16 high, pin 17 low); the data lines keep what was written.
//
// --simulate (Linux): registers kept in $XDG_RUNTIME_DIR/lptctl/simulated-port (where unset,
// $TMPDIR or /tmp, lptctl-UID/simulated-port), so that a set is the next run's get; it starts
// with every pin high (data=255 status=120 control=4). Each write is a line on standard output,
// as the panel's --simulate has it: "Out32 <address> <value> <bits D7..D0>" (888 data, 889
// status, 890 control). Its status lines are driven with set: lptctl --simulate set 10=0 11=1.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "commands.h"
#include "messages/messages.h"
#include "panel_client.h"
#include "port/port_registers.h"
#include "system.h"

#ifndef LPTPANEL_VERSION
#define LPTPANEL_VERSION "unknown"
#endif

namespace {

using messages::sentence;
using messages::translated;

// --help: a paragraph or option per text, each with its own line breaks (at most 80 columns),
// so that a translation may break its lines where its words need.
std::string usage_text(const ctl::System_Rules& rules)
{
    std::string text = rules.simulate
                           ? translated("Usage: lptctl [--port ADDRESS|DEVICE | --simulate] [--wait DURATION] COMMAND\n")
                           : translated("Usage: lptctl [--port ADDRESS] COMMAND\n");
    text += translated("Sets and reads the lines of a parallel port from scripts: the port at I/O\n"
                       "address 888 (0x378), or the one chosen with --port or in the settings files.\n");
    text += "\n";
    text += translated("  set VALUE             write VALUE (0 to 255, or hexadecimal with 0x) to the\n"
                       "                        data register\n");
    text += translated("  set PIN=LEVEL ...     set data pins 2 to 9 and control pins 1, 14, 16 and 17\n"
                       "                        to LEVEL (1 high, 0 low); the other pins keep theirs\n");
    text += translated("  get [ITEM ...]        print the value of data, status or control, or the level\n"
                       "                        of a pin 1 to 17; without ITEM all three registers\n");
    text += translated("  pulse VALUE DURATION  write VALUE, hold it (500us, 5ms, 1.5s), write the old\n"
                       "                        value back\n");
    text += translated("  watch [PIN ...] [--count N] [--timeout DURATION] [--interval DURATION]\n"
                       "                        print the levels of the status pins 10, 11, 12, 13 and\n"
                       "                        15, then \"SECONDS PIN=LEVEL\" for each change\n");
    text += translated("  list                  print each parallel port: name, address, device\n");
    text += "\n";
    if (rules.device_allowed)
        text += translated("  --port ADDRESS|DEVICE\n"
                           "                        the port at this I/O base address (decimal, or\n"
                           "                        hexadecimal with 0x) or this ppdev device, such as\n"
                           "                        /dev/parport1\n");
    else
        text += translated("  --port ADDRESS        the port at this I/O base address (decimal, or\n"
                           "                        hexadecimal with 0x)\n");
    if (rules.simulate) {
        text += translated("  --simulate            a simulated port, kept in $XDG_RUNTIME_DIR/lptctl; each\n"
                           "                        write is printed as \"Out32 <address> <value> <D7..D0>\";\n"
                           "                        set 10=0 and the like drive its status lines\n");
        text += translated("  --wait DURATION       wait this long for a port another program holds\n"
                           "                        (default 3s; 0: do not wait)\n");
    }
    text += translated("  --no-panel            open the port even where a running lptpanel holds it\n"
                       "                        (otherwise lptpanel writes for lptctl)\n");
    text += translated("  -h, --help            show this help and exit\n");
    text += translated("  --version             show the version and exit\n");
    text += "\n";
    text += translated("Levels are electrical: 1 is high, whatever the register's inversion. The panel's\n"
                       "checked box k is data pin k+1 at level 0.\n"
                       "Exit status: 0 done, 1 the port, 2 the command line or a settings file.\n");
    return text;
}

// "lptctl: headline: detail" on one line, as a message "Headline\n\nDetail" reads in a log, in
// the terminal's character set.
void report(const std::string& message)
{
    std::string line = message;
    if (const auto blank = line.find("\n\n"); blank != std::string::npos)
        line.replace(blank, 2, ": ");
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    messages::print_error_line("lptctl: " + line + "\n");
}

int usage_problem(const std::string& problem)
{
    report(sentence("{1} (try --help)", problem));
    return 2;
}

int output_failed(int error)
{
    report(sentence("cannot write to standard output: {1}", messages::error_text(error)));
    return 1;
}

// The options before the command: the panel's (--port, --simulate, --help, --version; one at a
// time, read by its own parser), and --wait.
struct Options {
    Command_Line panel;
    std::chrono::milliseconds wait = std::chrono::seconds(3);
    bool no_panel = false;
    std::vector<std::string_view> command;
};

std::optional<Options> parse_options(const std::vector<std::string>& given, const ctl::System_Rules& system,
                                     std::string& problem)
{
    Options options;
    std::vector<std::string_view> panel_options;
    std::size_t index = 0;
    for (; index < given.size(); ++index) {
        const std::string_view argument = given[index];
        if (argument.empty() || argument[0] != '-')
            break;
        if (argument == "--no-panel") {
            options.no_panel = true;
            continue;
        }
        if (system.simulate && (argument == "--wait" || argument.starts_with("--wait="))) {
            std::string_view value;
            if (argument == "--wait") {
                if (index + 1 >= given.size()) {
                    problem = sentence("{1} needs a value", "--wait");
                    return std::nullopt;
                }
                value = given[++index];
            } else {
                value = argument.substr(7);
            }
            const auto wait = ctl::parse_duration(value, "--wait", problem);
            if (!wait)
                return std::nullopt;
            options.wait = std::chrono::duration_cast<std::chrono::milliseconds>(*wait);
            continue;
        }
        panel_options.push_back(argument);
        if (argument == "--port" && index + 1 < given.size())
            panel_options.push_back(given[++index]);
    }
    const Command_Line_Rules rules{port::Port_Value{"--port", system.device_allowed}, system.simulate};
    const auto panel = parse_command_line(panel_options, rules, problem);
    if (!panel)
        return std::nullopt;
    options.panel = *panel;
    options.command.assign(given.begin() + static_cast<std::ptrdiff_t>(index), given.end());
    return options;
}

// The command through the panel: set PIN=LEVEL and pulse whole, so that no click comes between
// their reads and writes; get and watch as on any port. False where a signal ended it.
bool run_on_panel(const ctl::Command& command, ctl::Panel_Client& panel, ctl::Output& output,
                  const std::atomic<bool>& stop)
{
    if (command.kind == ctl::Command::Kind::set && !command.value) {
        panel.set_pins(command.levels);
        return true;
    }
    if (command.kind == ctl::Command::Kind::pulse) {
        panel.pulse(*command.value, command.width);
        return true;
    }
    port::Port_Registers registers(panel);
    return ctl::run(command, registers, panel, output, stop);
}

int print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        return output_failed(errno);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ctl::prepare_console();
    messages::set_program(messages::Program::lptctl);
    messages::use_users_language();
    const ctl::System_Rules system = ctl::system_rules();

    std::string problem;
    const std::vector<std::string> given = ctl::arguments(argc, argv);
    const auto options = parse_options(given, system, problem);
    if (!options)
        return usage_problem(problem);
    switch (options->panel.action) {
    case Command_Line::Action::help:
        return print(usage_text(system));
    case Command_Line::Action::version:
        return print(std::string("lptctl ") + LPTPANEL_VERSION + "\n");
    case Command_Line::Action::run:
        break;
    }
    const auto command = ctl::parse_command(options->command, options->panel.simulate, problem);
    if (!command)
        return usage_problem(problem);

    ctl::Output output(stdout);
    try {
        const std::unique_ptr<ctl::Panel_Client> panel = options->no_panel ? nullptr : ctl::running_panel();
        if (command->kind == ctl::Command::Kind::list) {
            const std::optional<port::Held_Port> held = panel ? std::optional(panel->held()) : std::nullopt;
            // A panel on the simulated port is the one --simulate reaches: its registers, not the file's.
            if (options->panel.simulate && held && held->simulated) {
                output.line(ctl::port_line("simulated", 888, std::string()) + " lptpanel");
                return 0;
            }
            const std::vector<ctl::Listed_Port> ports = options->panel.simulate
                                                            ? std::vector<ctl::Listed_Port>{ctl::simulated_listed_port()}
                                                            : ctl::listed_ports();
            for (const std::string& line : ctl::list_lines(ports, options->panel.simulate ? std::nullopt : held))
                output.line(line);
            return 0;
        }
        if (panel && ctl::panel_holds_chosen(panel->held(), options->panel.simulate, options->panel.port)) {
            // The panel finishes a pulse whatever becomes of lptctl: only watch waits for a signal.
            std::atomic<bool> stop = false;
            if (command->kind == ctl::Command::Kind::watch)
                ctl::stop_on_interrupt(stop);
            if (!run_on_panel(*command, *panel, output, stop))
                ctl::end_as_interrupted();
            return 0;
        }
        std::unique_ptr<port::Port_Library> library;
        if (options->panel.simulate) {
            library = ctl::simulated_port();
        } else {
            library = ctl::chosen_port(options->panel.port, options->wait, problem);
            if (!library) {
                report(problem);
                return 2;
            }
        }
        port::Port_Registers registers(*library);
        // watch runs until told to stop; a pulse, told so, first writes its byte back. Any other
        // command ends as a signal would have it.
        std::atomic<bool> stop = false;
        if (command->kind == ctl::Command::Kind::watch || command->kind == ctl::Command::Kind::pulse)
            ctl::stop_on_interrupt(stop);
        if (!ctl::run(*command, registers, *library, output, stop)) {
            library.reset();  // releases the port before the signal ends the program
            ctl::end_as_interrupted();
        }
    } catch (const port::Port_Error& error) {
        report(error.what());
        return 1;
    } catch (const ctl::Output_Error& error) {
        return output_failed(error.error);
    }
    return 0;
}
