// The program's entry hands control to the toolkit here: it creates the start-up form's
// window, raises Load, shows the window and runs the event loop until it is closed.
// Implemented once per binding. Returns the program's exit status.
#pragma once

#include "toolkit.h"

namespace toolkit {

int run_application(Form& start_up_form);

}  // namespace toolkit
