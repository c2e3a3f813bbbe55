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

#include "panel/form1.h"
#include "port/ppdev_port.h"
#include "port/simulated_port.h"
#include "toolkit/application.h"

#ifndef LPTPANEL_VERSION
#define LPTPANEL_VERSION "unknown"
#endif

namespace {

constexpr const char* usage_text =
    "Usage: lptpanel [--port ADDRESS|DEVICE | --simulate]\n"
    "Switches the eight data lines of a parallel port from one window: the port at I/O address\n"
    "888 (0x378), or the one chosen with --port.\n"
    "A checked box drives its line low (on); box k is data line D(k-1), connector pin k+1.\n"
    "\n"
    "  --port ADDRESS  use the parallel port at this I/O base address, decimal or hexadecimal\n"
    "                  with 0x, such as a PCIe card's (the kernel logs \"parport1: PC-style at\n"
    "                  0xe010\"; /proc/sys/dev/parport/*/base-addr lists every port's address):\n"
    "                    lptpanel --port 0xe010\n"
    "  --port DEVICE   use this ppdev device, such as: lptpanel --port /dev/parport1\n"
    "  --simulate      use no hardware: print each write as \"Out32 888 <value> <D7..D0>\"\n"
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "The port is reached through /dev/parportN (ppdev); members of the group lp may use it:\n"
    "sudo usermod -aG lp $USER, then log in again.\n";

struct Options {
    enum class Action { run, help, version } action = Action::run;
    bool simulate = false;
    port::Ppdev_Choice port;
};

// The options, or the one line that says what is wrong with them.
std::optional<Options> parse_options(const std::vector<std::string_view>& arguments, std::string& problem)
{
    const auto is_port = [](std::string_view argument) { return argument == "--port" || argument.starts_with("--port="); };
    bool port = false;
    bool simulate = false;
    for (std::string_view argument : arguments) {
        port = port || is_port(argument);
        simulate = simulate || argument == "--simulate";
    }
    if (port && simulate) {
        problem = "--port and --simulate do not go together: the simulated port has no address";
        return std::nullopt;
    }

    Options options;
    if (arguments.empty())
        return options;
    const std::string_view first = arguments[0];
    std::size_t used = 1;
    if (first == "--help" || first == "-h") {
        options.action = Options::Action::help;
    } else if (first == "--version") {
        options.action = Options::Action::version;
    } else if (first == "--simulate") {
        options.simulate = true;
    } else if (is_port(first)) {
        std::string_view value;
        if (first == "--port") {
            if (arguments.size() < 2) {
                problem = "--port needs an I/O address or a device";
                return std::nullopt;
            }
            value = arguments[1];
            used = 2;
        } else {
            value = first.substr(std::string_view("--port=").size());
        }
        auto choice = port::parse_ppdev_choice(value, problem);
        if (!choice)
            return std::nullopt;
        options.port = std::move(*choice);
    } else {
        problem = "unknown argument '" + std::string(first) + "'";
        return std::nullopt;
    }
    if (arguments.size() > used) {
        problem = "too many arguments";
        return std::nullopt;
    }
    return options;
}

// --help and --version: a text that did not reach standard output is a failure.
int print(const std::string& text)
{
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::fprintf(stderr, "lptpanel: cannot write to standard output: %s\n", std::strerror(error));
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

    std::string problem;
    const auto options = parse_options(std::vector<std::string_view>(argv + 1, argv + argc), problem);
    if (!options) {
        std::fprintf(stderr, "lptpanel: %s (try --help)\n", problem.c_str());
        return 2;
    }
    switch (options->action) {
    case Options::Action::help:
        return print(usage_text);
    case Options::Action::version:
        return print(std::string("lptpanel ") + LPTPANEL_VERSION + "\n");
    case Options::Action::run:
        break;
    }

    if (options->simulate)
        port::install_port_library(std::make_unique<port::Simulated_Port>(stdout));
    else
        port::install_port_library(std::make_unique<port::Ppdev_Port>(options->port));

    Form1 form;
    return toolkit::run_application(form);
}
