// What the binding's own dialogs share: a modal dialog with no controls of its own, which its
// procedure makes at WM_INITDIALOG, the making of a control in it, and lengths at the screen's DPI.
#pragma once

#include <windows.h>

#include <string>

namespace toolkit::win32 {

// A length of the dialogs' layout, given at 96 dots per inch, at dpi.
int at_dpi(int pixels_at_96, int dpi);

// A control of window_class in dialog at place (client pixels), in font where there is one.
HWND add_dialog_control(HWND dialog, const wchar_t* window_class, const std::wstring& text, DWORD style, int id,
                        RECT place, HFONT font);

// Runs the dialog, modal to the task, with parameter as WM_INITDIALOG's lparam; the result of
// EndDialog, or -1 where the system could not make it.
INT_PTR run_dialog(DLGPROC procedure, void* parameter);

}  // namespace toolkit::win32
