// The panel on the real port, with no display: runs inside the QEMU guest and clicks through
// the steps given on the command line the way a user would, writing through ppdev.
//   guest_panel [--port ADDRESS|DEVICE] [step...]
//                           --port: as lptpanel's; without it, the port of the settings files, as
//                           lptpanel chooses it
//                           step: box<k> (a click on box k), ein ("Alle - Ein"), aus ("Alle - Aus"),
//                           pause (prints "paused", waits for a line on stdin, still holding the port)
// Start-up (Load, writing 255) always comes first. A port failure is reported like the app does it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/port_choice.h"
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
    std::vector<std::string> steps(argv + 1, argv + argc);
    std::optional<std::string> port_value;
    if (steps.size() >= 2 && steps[0] == "--port") {
        port_value = steps[1];
        steps.erase(steps.begin(), steps.begin() + 2);
    }
    // lptpanel's own choice of the port, from the same value and files.
    const settings::Port_Decision decision = settings::choose_port(port_value);
    if (!decision.chosen()) {
        std::fprintf(stderr, "lptpanel: %s\n", decision.problem.c_str());
        return 2;
    }
    const port::Ppdev_Choice choice = decision.port;
    try {
        port::install_port_library(std::make_unique<port::Ppdev_Port>(choice));
        Form1 form;
        auto window = toolkit::null::start_application(form);
        for (const auto& step : steps)
            play(*window, step);
    } catch (const Bad_Step& bad) {
        std::fprintf(stderr, "guest_panel: unknown step '%s'\n", bad.step.c_str());
        return 2;
    } catch (const std::exception& error) {
        // One line, as the program's standard error has it: "headline: detail".
        std::string text = error.what();
        if (const auto blank = text.find("\n\n"); blank != std::string::npos)
            text.replace(blank, 2, ": ");
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        std::fprintf(stderr, "lptpanel: %s\n", text.c_str());
        return 1;
    }
    return 0;
}
