// The Win32 binding's messages before the panel exists, modal to the task, since there is no
// window yet to own them: in the binding's own dialog, whose lines keep each command and path
// whole and whose options line up.
#include <windows.h>

#include <string>

#include "toolkit/fatal_message.h"
#include "toolkit/start_up_problem.h"
#include "toolkit/start_up_text.h"
#include "win32/windows_system.h"
#include "win32/windows_text.h"
#include "win32_text_dialog.h"

int toolkit::report_start_up_problem(const std::string& message, int status)
{
    windows::write_standard_error(standard_error_line(message));
    const Fatal_Message parts = split_fatal_message(message);
    win32::show_text_dialog(parts.headline.empty() ? parts.detail : parts.headline + "\n\n" + parts.detail, IDI_ERROR);
    return status;
}

int toolkit::show_start_up_text(const std::string& text, int status)
{
    win32::show_text_dialog(text, IDI_INFORMATION);
    return status;
}

int toolkit::report_command_line_problem(const std::string& problem, const std::string& usage, int status)
{
    windows::write_standard_error(standard_error_line(problem));
    win32::show_text_dialog(problem + "\n\n" + usage, IDI_ERROR);
    return status;
}
