// A start that cannot go on before the panel exists (a setting that names no port, say): the
// message is shown as a fatal one is (fatal_message.h: standard error, and a message box where
// there is a screen), and the program then ends with the status the caller returns. A user who
// started the program from a menu sees no standard error. Implemented by the bindings that need
// it (Qt, Win32).
#pragma once

#include <string>

namespace toolkit {

// Returns status, once the message has been shown (and its box closed).
int report_start_up_problem(const std::string& message, int status);

}  // namespace toolkit
