// The offer of ways on as a dialog of its own: MessageBox has only its fixed buttons, and the
// task dialog, which has more, is not on XP. Laid out like a message box (the error icon, the
// text, the buttons under it) in the message font, the choices in a grid of at most
// choice_columns, Close at the end of the last row.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "toolkit/choice_message.h"
#include "toolkit/fatal_message.h"
#include "win32/windows_system.h"
#include "win32/windows_text.h"
#include "win32_dialog.h"
#include "win32_window.h"

namespace {

using windows::to_wide;
using toolkit::win32::add_dialog_control;
using toolkit::win32::at_dpi;

// The kernel's 16 ports in four rows.
constexpr int choice_columns = 4;
// Above IDOK and IDCANCEL, which the dialog's keyboard handling sends for Enter and Escape.
constexpr int first_choice_id = 100;

// The state shared by offer_choices, which owns it on its stack, and the dialog procedure, which
// reaches it through a pointer while the modal dialog runs. taken stays empty unless a choice
// button was pressed, and that is how closing the dialog is told from choosing.
struct Offer {
    std::wstring text;
    std::vector<std::wstring> choices;
    std::wstring close;
    std::optional<std::size_t> taken;
    HFONT font = nullptr;
};

// DT_CALCRECT only measures and draws nothing. With DT_WORDBREAK the text wraps at width and the
// height grows; with DT_SINGLELINE the rectangle widens to fit, so a width of 0 will do.
SIZE text_size(HDC dc, const std::wstring& text, int width, UINT format)
{
    RECT rect{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format | DT_CALCRECT | DT_NOPREFIX);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// The controls, and the dialog sized round them in the middle of the work area.
void lay_out(HWND dialog, Offer& offer)
{
    const int dpi = toolkit::win32::system_dpi();
    const int margin = at_dpi(11, dpi), gap = at_dpi(7, dpi);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int work_width = work.right - work.left, work_height = work.bottom - work.top;

    HDC dc = GetDC(dialog);
    const HGDIOBJ old_font = SelectObject(dc, offer.font ? static_cast<HGDIOBJ>(offer.font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // Tall enough for the font in use, so a large message font is not cut by the fixed 23.
    const int button_height = std::max(at_dpi(23, dpi), static_cast<int>(metrics.tmHeight) + at_dpi(10, dpi));
    int button_width = at_dpi(75, dpi);
    std::vector<std::wstring> labels = offer.choices;
    labels.push_back(offer.close);
    // All buttons share the width of the widest label, Close included, so that the grid's columns
    // line up.
    for (const std::wstring& label : labels)
        button_width = std::max<int>(button_width, text_size(dc, label, 0, DT_SINGLELINE).cx + at_dpi(20, dpi));
    const int count = static_cast<int>(offer.choices.size());
    // At least 1, because offer_choices never opens the dialog without choices; the row arithmetic
    // below divides by it.
    const int columns = std::min(choice_columns, count);
    const int grid_width = columns * button_width + (columns - 1) * gap;

    const int icon_size = GetSystemMetrics(SM_CXICON);
    const int text_left = margin + icon_size + gap;
    // The text takes 480 at 96 DPI, or two thirds of a narrow work area (426 of 640), but never
    // less than what the button grid spans beside the icon.
    const int text_width = std::max(grid_width - icon_size - gap, std::min(at_dpi(480, dpi), work_width * 2 / 3));
    const SIZE text = text_size(dc, offer.text, text_width, DT_WORDBREAK | DT_EXPANDTABS);
    // The device context gets its old font back before release; the dialog's font is still needed
    // by the controls.
    SelectObject(dc, old_font);
    ReleaseDC(dialog, dc);

    HWND icon = add_dialog_control(dialog, L"STATIC", L"", SS_ICON, -1, {margin, margin, margin + icon_size, margin + icon_size},
                    nullptr);
    SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_ERROR)), 0);
    add_dialog_control(dialog, L"STATIC", offer.text, SS_LEFT | SS_NOPREFIX, -1,
        {text_left, margin, text_left + text.cx, margin + text.cy}, offer.font);

    const int grid_top = margin + std::max<int>(icon_size, text.cy) + margin;
    HWND first = nullptr;
    for (int index = 0; index < count; ++index) {
        // With four columns, index 5 lands in column 1 of row 1, both from 0.
        const int left = margin + (index % columns) * (button_width + gap);
        const int top = grid_top + (index / columns) * (button_height + gap);
        const DWORD style = WS_TABSTOP | (index == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // The id carries the index: offer_procedure subtracts first_choice_id to get it back.
        HWND button = add_dialog_control(dialog, L"BUTTON", offer.choices[static_cast<std::size_t>(index)], style,
                          first_choice_id + index, {left, top, left + button_width, top + button_height}, offer.font);
        if (index == 0)
            first = button;
    }
    // Rounded up, so a part-filled row counts: 5 choices in 4 columns make 2 rows.
    const int rows = (count + columns - 1) / columns;
    const int content_width = std::max<int>(text_left + text.cx, margin + grid_width) + margin;
    const int close_top = grid_top + rows * (button_height + gap);
    // With IDCANCEL as its id, this button takes the same path as Escape.
    add_dialog_control(dialog, L"BUTTON", offer.close, WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL,
        {content_width - margin - button_width, close_top, content_width - margin, close_top + button_height},
        offer.font);
    const int content_height = close_top + button_height + margin;

    RECT frame{0, 0, content_width, content_height};
    // The size so far is the client area's; the frame and title bar are added from the dialog's
    // actual styles.
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Centred, but where the dialog is larger than the work area its top left corner stays inside.
    SetWindowPos(dialog, nullptr, work.left + std::max(0, (work_width - width) / 2),
                 work.top + std::max(0, (work_height - height) / 2), width, height, SWP_NOZORDER);
    SendMessageW(dialog, DM_SETDEFID, first_choice_id, 0);
    SetFocus(first);
}

INT_PTR CALLBACK offer_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null until WM_INITDIALOG has stored it, since other messages can arrive earlier.
    auto* offer = reinterpret_cast<Offer*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        SetWindowTextW(dialog, L"lptpanel");
        lay_out(dialog, *reinterpret_cast<Offer*>(lparam));
        return FALSE;  // the focus is set
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        // Only ids of the grid's buttons count, which keeps taken a valid index into choices.
        if (offer && id >= first_choice_id && id < first_choice_id + static_cast<int>(offer->choices.size())) {
            offer->taken = static_cast<std::size_t>(id - first_choice_id);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        break;
    }
    case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

// Returns the position, from 0, of the choice taken. It returns only then: a closed dialog ends
// the program.
std::size_t toolkit::offer_choices(const std::string& message, const std::vector<std::string>& choices)
{
    if (choices.empty())
        win32::report_fatal_error(message);
    const Fatal_Message parts = split_fatal_message(message);
    Offer offer;
    offer.text = to_wide(parts.headline.empty() ? parts.detail : parts.headline + "\n\n" + parts.detail);
    for (const std::string& choice : choices)
        offer.choices.push_back(to_wide(choice));
    // Translators: the button that closes the offer of other ports, and so ends the program.
    offer.close = to_wide(messages::translated("Close"));
    // Without a message font the handle stays null: lay_out then measures with the stock GUI font
    // and the controls are sent no font.
    const auto logical = win32::message_font(win32::system_dpi());
    offer.font = logical ? CreateFontIndirectW(&*logical) : nullptr;

    const INT_PTR result = toolkit::win32::run_dialog(offer_procedure, &offer);
    // Deleted only now, as the controls used it for as long as the dialog was open.
    if (offer.font)
        DeleteObject(offer.font);
    // No dialog could be made, so nobody has seen the message yet; it goes out as an ordinary
    // fatal error.
    if (result == -1)
        win32::report_fatal_error(message);
    if (offer.taken)
        return *offer.taken;
    // Closed: the message on standard error, and no second box.
    windows::write_standard_error(standard_error_line(message));
    ExitProcess(1);
}
