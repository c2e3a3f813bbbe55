// lptpanel on Linux: the panel on Qt 6 Widgets, the port through ppdev or simulated.
#include <cstdio>
#include <cstring>
#include <memory>

#include "panel/form1.h"
#include "port/ppdev_port.h"
#include "port/simulated_port.h"
#include "toolkit/application.h"

#ifndef LPTPANEL_VERSION
#define LPTPANEL_VERSION "unknown"
#endif

namespace {

constexpr const char* usage_text =
    "Usage: lptpanel [--simulate]\n"
    "Switches the eight data lines of the parallel port at I/O address 888 (0x378) from one window.\n"
    "A checked box drives its line low (on); box k is data line D(k-1), connector pin k+1.\n"
    "\n"
    "  --simulate  use no hardware: print each write as \"Out32 888 <value> <D7..D0>\"\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Without --simulate the port is reached through /dev/parportN (ppdev); members of the\n"
    "group lp may use it.\n";

}  // namespace

int main(int argc, char** argv)
{
    bool simulate = false;
    if (argc > 2) {
        std::fprintf(stderr, "lptpanel: too many arguments (try --help)\n");
        return 2;
    }
    if (argc == 2) {
        const char* argument = argv[1];
        if (std::strcmp(argument, "--help") == 0) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0) {
            std::printf("lptpanel %s\n", LPTPANEL_VERSION);
            return 0;
        }
        if (std::strcmp(argument, "--simulate") != 0) {
            std::fprintf(stderr, "lptpanel: unknown argument '%s' (try --help)\n", argument);
            return 2;
        }
        simulate = true;
    }

    if (simulate)
        port::install_port_library(std::make_unique<port::Simulated_Port>(stdout));
    else
        port::install_port_library(std::make_unique<port::Ppdev_Port>());

    Form1 form;
    return toolkit::run_application(form);
}
