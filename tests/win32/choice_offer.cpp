// The offer of other ports on Windows, run under Wine by test_choice_message_wine.py:
//   choice_offer COUNT    offers COUNT ports as the panel does, then prints the index taken
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/choice_message.h"

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2;
    std::string message = "No parallel port at 888 (0x378)\n\nThis machine has parallel ports at other addresses.";
    std::vector<std::string> labels;
    for (int port = 0; port < count; ++port) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%X", 0xE000 + 16 * port);
        labels.push_back("Use parport" + std::to_string(port) + " at " + address);
        message += "\n- parport" + std::to_string(port) + " at " + std::to_string(0xE000 + 16 * port) + " (" +
                   address + "): lptpanel --port " + address;
    }
    std::printf("%u\n", static_cast<unsigned>(toolkit::offer_choices(message, labels)));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
