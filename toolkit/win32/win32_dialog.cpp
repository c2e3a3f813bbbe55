/*
 * Builds modal dialogs from an empty in-memory template, so no resource script is needed:
 * run_dialog hands the caller's pointer to the procedure, which adds its controls with
 * add_dialog_control and scales their lengths with at_dpi.
 */
#include "win32_dialog.h"

namespace {

// No controls and no title of its own; DWORD-aligned, as the system needs it.
struct alignas(4) Empty_Dialog {
    // The three zero words must follow the template directly: no menu, the standard dialog class,
    // an empty title.
    DLGTEMPLATE dialog;
    WORD menu = 0, window_class = 0, title = 0;
};

}  // namespace

HWND toolkit::win32::add_dialog_control(HWND dialog, const wchar_t* window_class, const std::wstring& text,
                                        DWORD style, int id, RECT place, HFONT font)
{
    // For a child window the menu argument carries the control's id.
    HWND control = CreateWindowExW(0, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, place.left,
                                   place.top, place.right - place.left, place.bottom - place.top, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                   nullptr);
    if (control && font)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

INT_PTR toolkit::win32::run_dialog(DLGPROC procedure, void* parameter)
{
    Empty_Dialog empty{};
    empty.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFOREGROUND;
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &empty.dialog, nullptr, procedure,
                                   reinterpret_cast<LPARAM>(parameter));
}

int toolkit::win32::at_dpi(int pixels_at_96, int dpi)
{
    // MulDiv rounds to the nearest: 23 at 120 DPI is 28.75, so 29.
    return MulDiv(pixels_at_96, dpi, 96);
}
