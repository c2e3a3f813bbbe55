// The panel on the real port, with no display: runs inside the QEMU guest and clicks through
// the steps given on the command line the way a user would, writing through ppdev.
//   guest_panel [step...]   step: box<k> (a click on box k), ein ("Alle - Ein"), aus ("Alle - Aus"),
//                           pause (prints "paused", waits for a line on stdin, still holding the port)
// Start-up (Load, writing 255) always comes first. A port failure is reported like the app does it.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "panel/form1.h"
#include "port/ppdev_port.h"
#include "toolkit/null/null_window.h"

namespace {

// A step name that is not one of ours: the host script has a bug, not the port.
struct Bad_Step {
    std::string step;
};

void play(toolkit::null::Null_Window& window, const std::string& step)
{
    if (step == "ein")
        return window.click_button("Alle - Ein");
    if (step == "aus")
        return window.click_button("Alle - Aus");
    if (step == "pause") {
        std::cout << "paused" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        return;
    }
    if (step.size() == 4 && step.starts_with("box") && step[3] >= '1' && step[3] <= '8')
        return window.click_box(static_cast<std::int16_t>(step[3] - '0'));
    throw Bad_Step{step};
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> steps(argv + 1, argv + argc);
    try {
        port::install_port_library(std::make_unique<port::Ppdev_Port>());
        Form1 form;
        auto window = toolkit::null::start_application(form);
        for (const auto& step : steps)
            play(*window, step);
    } catch (const Bad_Step& bad) {
        std::fprintf(stderr, "guest_panel: unknown step '%s'\n", bad.step.c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lptpanel: %s\n", error.what());
        return 1;
    }
    return 0;
}
