// The Win32 binding: the form as a plain top-level window with BUTTON controls, keyboard
// handling as in a dialog, twips mapped by the system's dots per inch.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace toolkit::win32 {

// The system's dots per inch (one for all monitors), as a system-aware program sees them.
int system_dpi();

// The font of message boxes, which dialogs use too, at the given dots per inch.
std::optional<LOGFONTW> message_font(int dpi);

// Reports an error no handler caught (message box, and standard error where there is one)
// and ends the program with status 1. No handler runs after it.
[[noreturn]] void report_fatal_error(const std::string& message_utf8);

}  // namespace toolkit::win32
