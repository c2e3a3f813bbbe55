// A message that would end the program, offering the user ways on instead: the message box
// shows it as a fatal message is shown (fatal_message.h), with one button per choice (the
// first the default, taken by Enter) and Close. Needs the toolkit running (run_application),
// and no window of the panel shown yet. Implemented by the bindings that need it (Qt, Win32).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace toolkit {

// Returns the index of the choice taken. Close or Escape, or no screen to show the box on:
// the message is reported as an error no handler caught is (standard error, status 1), and the
// program ends.
std::size_t offer_choices(const std::string& message, const std::vector<std::string>& choices);

}  // namespace toolkit
