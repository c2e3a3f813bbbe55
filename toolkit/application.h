// The program's entry hands control to the toolkit here: it creates the start-up form's
// window, raises Load, shows the window and runs the event loop until it is closed.
// Implemented once per binding. Returns the program's exit status.
#pragma once

#include <functional>
#include <string>

#include "toolkit.h"

namespace toolkit {

// once_shown runs once the window is shown, on the loop's thread: what the entry starts beside
// the window (the service for scripts) is served by the same loop, one handler at a time.
int run_application(Form& start_up_form, const std::function<void()>& once_shown = {});

// Ends the program on an error the window did not raise itself (a script's write that failed),
// as on one a handler raised: the binding's message, standard error, status 1.
[[noreturn]] void report_fatal(const std::string& message);

// Whether an error is ending the program (its message may still show, its loop still run): no
// handler of the window runs any more, and no request from outside should either.
bool ending_on_error();

}  // namespace toolkit
