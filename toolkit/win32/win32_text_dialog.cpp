#include "win32_text_dialog.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/whole_commands.h"
#include "win32/windows_text.h"
#include "win32_dialog.h"
#include "win32_window.h"

namespace {

using windows::to_wide;
using toolkit::win32::add_dialog_control;
using toolkit::win32::at_dpi;

// A row of the text: an option and its text side by side, or a paragraph across both columns.
struct Row {
    std::string option;  // empty: a paragraph
    std::string text;
};

std::vector<Row> rows_of(const std::string& text)
{
    std::vector<Row> rows;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            rows.push_back({line.substr(0, tab), line.substr(tab + 1)});
        else
            rows.push_back({{}, line});
        at = end + 1;
    }
    return rows;
}

// The units a line may break between: words, and each command or path whole.
std::vector<std::string> units_of(const std::string& line)
{
    std::vector<std::string> units;
    const std::vector<toolkit::Text_Span> whole = toolkit::whole_commands(line);
    std::size_t at = 0;
    std::size_t next_whole = 0;
    std::string unit;
    while (at < line.size()) {
        if (next_whole < whole.size() && whole[next_whole].begin == at) {
            unit += line.substr(at, whole[next_whole].end - at);
            at = whole[next_whole++].end;
            continue;
        }
        if (line[at] == ' ') {
            if (!unit.empty())
                units.push_back(unit);
            unit.clear();
        } else {
            unit += line[at];
        }
        ++at;
    }
    if (!unit.empty())
        units.push_back(unit);
    return units;
}

int width_of(HDC dc, const std::wstring& text)
{
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// The line broken to width between its units; a unit wider than that stands on a line alone.
std::vector<std::wstring> broken(HDC dc, const std::string& line, int width)
{
    std::vector<std::wstring> lines;
    std::wstring current;
    for (const std::string& unit : units_of(line)) {
        const std::wstring word = to_wide(unit);
        const std::wstring longer = current.empty() ? word : current + L" " + word;
        if (!current.empty() && width_of(dc, longer) > width) {
            lines.push_back(current);
            current = word;
        } else {
            current = longer;
        }
    }
    lines.push_back(current);
    return lines;
}

struct Text_Dialog {
    std::string text;
    std::vector<Row> rows;
    const wchar_t* icon;
    HFONT font = nullptr;
    WNDPROC button_procedure = nullptr;
};

// What Ctrl+C copies, as the system's message box has it: the title, the text as the program
// wrote it (never the dialog's line breaks, so that a command pasted from it is whole) and the
// button, between rules.
std::wstring copied_text(const std::string& text)
{
    const std::wstring rule = L"---------------------------\r\n";
    std::wstring body;
    for (const wchar_t c : to_wide(text))
        body += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    return rule + L"lptpanel\r\n" + rule + body + L"\r\n" + rule + L"OK   \r\n" + rule;
}

void copy_to_clipboard(HWND owner, const std::wstring& text)
{
    if (!OpenClipboard(owner))
        return;
    EmptyClipboard();
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* target = GlobalLock(memory)) {
            std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(target));
            GlobalUnlock(memory);
            if (!SetClipboardData(CF_UNICODETEXT, memory))
                GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

// The OK button has the focus, so the keys come to it: Ctrl+C and Ctrl+Insert copy the text.
LRESULT CALLBACK button_procedure(HWND button, UINT message, WPARAM wparam, LPARAM lparam)
{
    const auto* shown = reinterpret_cast<const Text_Dialog*>(GetWindowLongPtrW(button, GWLP_USERDATA));
    const bool control = GetKeyState(VK_CONTROL) < 0;
    if (message == WM_KEYDOWN && control && (wparam == 'C' || wparam == VK_INSERT)) {
        copy_to_clipboard(GetParent(button), copied_text(shown->text));
        return 0;
    }
    if (message == WM_CHAR && wparam == 3)  // Ctrl+C's character: no beep
        return 0;
    return CallWindowProcW(shown->button_procedure, button, message, wparam, lparam);
}

void lay_out(HWND dialog, Text_Dialog& shown)
{
    const int dpi = toolkit::win32::system_dpi();
    const int margin = at_dpi(11, dpi), gap = at_dpi(7, dpi), column_gap = at_dpi(12, dpi);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int work_width = work.right - work.left, work_height = work.bottom - work.top;

    HDC dc = GetDC(dialog);
    const HGDIOBJ old_font =
        SelectObject(dc, shown.font ? static_cast<HGDIOBJ>(shown.font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int line_height = metrics.tmHeight;
    const int icon_size = GetSystemMetrics(SM_CXICON);
    const int text_left = margin + icon_size + gap;
    int option_width = 0;
    for (const Row& row : shown.rows)
        if (!row.option.empty())
            option_width = std::max(option_width, width_of(dc, to_wide(row.option)));
    const int option_column = option_width > 0 ? option_width + column_gap : 0;
    // Wider where a command or a path is wider than that (a program folder's long name): it is
    // never broken, so the dialog takes its width, as far as the screen has room.
    int text_width = std::min(at_dpi(480, dpi), work_width * 2 / 3);
    for (const Row& row : shown.rows)
        for (const std::string& unit : units_of(row.text))
            text_width = std::max(text_width, width_of(dc, to_wide(unit)) + (row.option.empty() ? 0 : option_column));
    text_width = std::min(text_width, work_width - text_left - 2 * margin);

    HWND icon = add_dialog_control(dialog, L"STATIC", L"", SS_ICON, -1, {margin, margin, margin + icon_size, margin + icon_size},
                    nullptr);
    SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, shown.icon)), 0);
    int top = margin;
    for (const Row& row : shown.rows) {
        const int left = row.option.empty() ? text_left : text_left + option_column;
        const int width = row.option.empty() ? text_width : text_width - option_column;
        const std::vector<std::wstring> lines = broken(dc, row.text, width);
        const int height = static_cast<int>(lines.size()) * line_height;
        if (!row.option.empty())
            add_dialog_control(dialog, L"STATIC", to_wide(row.option), SS_LEFT | SS_NOPREFIX, -1,
                {text_left, top, text_left + option_width + 1, top + line_height}, shown.font);
        // A control per line, each a pixel wider than it: no control breaks a line of its own,
        // and a reader of the controls' texts reads the words as they run.
        for (std::size_t index = 0; index < lines.size(); ++index) {
            const int line_top = top + static_cast<int>(index) * line_height;
            add_dialog_control(dialog, L"STATIC", lines[index], SS_LEFT | SS_NOPREFIX, -1,
                {left, line_top, left + width + 1, line_top + line_height}, shown.font);
        }
        top += std::max(height, line_height);
    }
    SelectObject(dc, old_font);
    ReleaseDC(dialog, dc);

    const int button_width = at_dpi(75, dpi);
    const int button_height = std::max(at_dpi(23, dpi), line_height + at_dpi(10, dpi));
    const int content_width = text_left + text_width + margin;
    const int button_top = std::max(top, margin + icon_size) + margin;
    HWND ok = add_dialog_control(dialog, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK,
                  {content_width - margin - button_width, button_top, content_width - margin, button_top + button_height},
                  shown.font);
    RECT frame{0, 0, content_width, button_top + button_height + margin};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)));
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowPos(dialog, nullptr, work.left + std::max(0, (work_width - width) / 2),
                 work.top + std::max(0, (work_height - height) / 2), width, height, SWP_NOZORDER);
    SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
    if (ok) {
        SetWindowLongPtrW(ok, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shown));
        shown.button_procedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(ok, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(button_procedure)));
    }
    SetFocus(ok);
}

// The text for the system's own box, its lines broken here as the dialog breaks them, at a width
// narrower than any message box's: the box then breaks none itself, so never inside a command,
// and what its Ctrl+C copies is broken between words only.
std::wstring pre_broken(const std::vector<Row>& rows, HFONT font)
{
    HDC dc = GetDC(nullptr);
    const HGDIOBJ old_font = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    const int width = at_dpi(320, toolkit::win32::system_dpi());
    std::wstring text;
    for (const Row& row : rows) {
        if (!text.empty())
            text += L"\n";
        const std::vector<std::wstring> lines = broken(dc, row.text, width);
        if (!row.option.empty())
            text += to_wide(row.option) + L"\t";
        for (std::size_t index = 0; index < lines.size(); ++index)
            text += (index ? (row.option.empty() ? L"\n" : L"\n\t") : L"") + lines[index];
    }
    SelectObject(dc, old_font);
    ReleaseDC(nullptr, dc);
    return text;
}

INT_PTR CALLBACK text_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWindowTextW(dialog, L"lptpanel");
        lay_out(dialog, *reinterpret_cast<Text_Dialog*>(lparam));
        return FALSE;  // the focus is set
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        break;
    case WM_CLOSE:
        EndDialog(dialog, IDOK);
        return TRUE;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

void toolkit::win32::show_text_dialog(const std::string& text, const wchar_t* icon)
{
    Text_Dialog shown{text, rows_of(text), icon};
    const auto logical = message_font(system_dpi());
    shown.font = logical ? CreateFontIndirectW(&*logical) : nullptr;
    // As the system's box sounds for an error.
    if (icon == IDI_ERROR)
        MessageBeep(MB_ICONERROR);
    const INT_PTR result = toolkit::win32::run_dialog(text_procedure, &shown);
    // Where the dialog cannot be made, the system's own box shows the text all the same.
    if (result == -1)
        MessageBoxW(nullptr, pre_broken(shown.rows, shown.font).c_str(), L"lptpanel",
                    MB_OK | MB_TASKMODAL | (icon == IDI_ERROR ? MB_ICONERROR : MB_ICONINFORMATION));
    if (shown.font)
        DeleteObject(shown.font);
}
