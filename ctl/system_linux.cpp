// lptctl on Linux: ppdev, the settings files of the XDG folders, /proc/sys/dev/parport.
#include "system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "commands.h"
#include "messages/messages.h"
#include "port/ppdev_port.h"
#include "port/ppdev_ports.h"
#include "port/simulated_registers.h"
#include "settings/port_choice.h"

namespace ctl {

namespace {

std::atomic<bool>* stop_flag = nullptr;
volatile std::sig_atomic_t stopped_by = 0;

void stop_now(int signal_number)
{
    stopped_by = signal_number;
    if (stop_flag)
        *stop_flag = true;
}

}  // namespace

System_Rules system_rules()
{
    return {true, true};
}

// A closed standard descriptor would be taken by the port's file, and an answer written into it.
void prepare_console()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDONLY) != fd)
            std::_Exit(EXIT_FAILURE);
    // A reader that goes away (lptctl watch | head -n1) makes the write fail, and the program says so.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::unique_ptr<port::Port_Library> chosen_port(const std::optional<std::string>& port_option,
                                                std::chrono::milliseconds wait, std::string& problem)
{
    const settings::Port_Decision decision = settings::choose_port(port_option);
    if (!decision.chosen()) {
        problem = decision.usage_problem ? messages::sentence("{1} (try --help)", decision.problem) : decision.problem;
        return nullptr;
    }
    return std::make_unique<port::Ppdev_Port>(decision.port, port::Ppdev_Paths(), wait);
}

bool panel_holds_chosen(const port::Held_Port& held, bool simulate, const std::optional<std::string>& port_option)
{
    if (simulate)
        return port::panel_holds(held, true, {}, {});
    const settings::Port_Decision decision = settings::choose_port(port_option);
    if (!decision.chosen())
        return false;
    // The device's own name, links resolved, as the panel names what it holds. realpath, not
    // std::filesystem: that would bring the C++ streams into lptctl and a quarter to its start.
    std::string device = decision.port.device;
    if (!device.empty())
        if (const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(device.c_str(), nullptr), std::free);
            resolved)
            device = resolved.get();
    return port::panel_holds(held, false, decision.port, device);
}

std::unique_ptr<port::Port_Library> simulated_port()
{
    return std::make_unique<port::Simulated_Registers>(port::Simulated_Registers::users_file(), stdout);
}

Listed_Port simulated_listed_port()
{
    return {"simulated", 888, port::Simulated_Registers::users_file()};
}

std::vector<Listed_Port> listed_ports()
{
    const port::Ppdev_Paths paths;
    std::vector<Listed_Port> lines;
    for (const port::Known_Port& known : port::list_ports(paths.parport_proc_dir).ports) {
        const std::string device = paths.device_dir + "/" + known.name;
        struct stat node {};
        const bool has_node = ::stat(device.c_str(), &node) == 0 && S_ISCHR(node.st_mode);
        lines.push_back({known.name, known.base, has_node ? device : std::string()});
    }
    return lines;
}

void stop_on_interrupt(std::atomic<bool>& stop)
{
    stop_flag = &stop;
    struct sigaction action {};
    action.sa_handler = stop_now;  // no SA_RESTART: a wait in the kernel ends at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void end_as_interrupted()
{
    const int signal_number = stopped_by ? static_cast<int>(stopped_by) : SIGTERM;
    std::fflush(stdout);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    std::_Exit(128 + signal_number);
}

}  // namespace ctl
