// A text the user reads (--help, a command line it cannot take, a failure at start or while the
// panel runs) in a dialog of its own: a message box runs an option into its text and breaks a
// command or a path where it likes. Here each "option\ttext" line is a row of two columns, the
// texts lined up beside their options, and the lines are broken between words only, never inside
// a command or a path. Ctrl+C copies the text as the system's message box does.
#pragma once

#include <windows.h>

#include <string>

namespace toolkit::win32 {

// Shows text (UTF-8, lines separated by \n) with the system's icon (IDI_INFORMATION,
// IDI_ERROR) and an OK button, modal to the task; returns once it is closed.
void show_text_dialog(const std::string& text, const wchar_t* icon);

}  // namespace toolkit::win32
