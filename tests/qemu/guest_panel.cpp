// The panel on the real port, with no display: runs inside the QEMU guest and clicks through
// the steps given on the command line the way a user would, writing through ppdev.
//   guest_panel [--port ADDRESS|DEVICE] [step...]
//                           --port: as lptpanel's, read by the same parser; without it, the port of
//                           $XDG_CONFIG_HOME/lptpanel/lptpanel.conf where that names one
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

#include "settings/port_settings.h"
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
    port::Ppdev_Choice choice;
    if (steps.size() >= 2 && steps[0] == "--port") {
        std::string problem;
        const auto parsed = port::parse_ppdev_choice(steps[1], problem);
        if (!parsed) {
            std::fprintf(stderr, "lptpanel: %s\n", problem.c_str());
            return 2;
        }
        choice = *parsed;
        steps.erase(steps.begin(), steps.begin() + 2);
    } else if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        // lptpanel's own reader of the file, and the value taken as lptpanel takes it.
        const std::string file = std::string(config) + "/lptpanel/lptpanel.conf";
        const Port_Settings settings = read_port_settings({file});
        if (settings.problem) {
            std::fprintf(stderr, "lptpanel: %s\n", settings::problem_text(*settings.problem).c_str());
            return 2;
        }
        if (settings.port) {
            std::string problem;
            const auto parsed = port::parse_ppdev_choice(settings.port->value, problem, "port");
            if (!parsed) {
                std::fprintf(stderr, "lptpanel: %s: %s\n", file.c_str(), problem.c_str());
                return 2;
            }
            choice = *parsed;
        }
    }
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
