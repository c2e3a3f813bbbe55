// What a program without a terminal (a Windows GUI program) shows at start in a box, where one
// with a terminal prints it: the text the user asked for (--help, --version), and a command line
// it cannot take, with the usage under the problem. Implemented by the bindings of such systems
// (Win32).
#pragma once

#include <string>

namespace toolkit {

// Returns status, once the box is closed.
int show_start_up_text(const std::string& text, int status);

// The problem also as one line on standard error, where there is one. Returns status, once the
// box is closed.
int report_command_line_problem(const std::string& problem, const std::string& usage, int status);

}  // namespace toolkit
