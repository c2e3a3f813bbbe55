// What lptctl needs of the system it runs on, one binding per system (system_linux.cpp,
// system_win32.cpp): the port named by --port or the settings files, the system's list of
// parallel ports, and the console.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "port/panel_port.h"
#include "port/port_library.h"

namespace ctl {

// The system's own: Linux has --simulate and --port DEVICE.
struct System_Rules {
    bool simulate;
    bool device_allowed;
};
System_Rules system_rules();

// Before anything else: standard descriptors and the console made fit for the program's text.
void prepare_console();

// The arguments as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// The port by --port's value, else the settings files', else the program's own (888); wait:
// how long a port that another program holds is waited for. None, with the one line that says
// why (naming the file where a settings file is at fault) in problem.
std::unique_ptr<port::Port_Library> chosen_port(const std::optional<std::string>& port_option,
                                                std::chrono::milliseconds wait, std::string& problem);

// Whether the running panel holds the port this run would open: --simulate's, else the port
// --port or the settings files choose. A choice that cannot be read is not the panel's (the
// port's own opening then says why).
bool panel_holds_chosen(const port::Held_Port& held, bool simulate, const std::optional<std::string>& port_option);

// The simulated port, whose registers outlive the program (Linux). Throws port::Port_Error.
std::unique_ptr<port::Port_Library> simulated_port();

// The parallel ports the system lists. Throws port::Port_Error.
std::vector<Listed_Port> listed_ports();
// list's entry for the simulated port: its file in place of a device.
Listed_Port simulated_listed_port();

// Ctrl-C and SIGTERM (or the console's close) set stop instead of ending the program.
void stop_on_interrupt(std::atomic<bool>& stop);
// Ends the program as the signal that set stop would have ended it.
[[noreturn]] void end_as_interrupted();

}  // namespace ctl
