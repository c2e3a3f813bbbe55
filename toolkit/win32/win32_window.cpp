#include "win32_window.h"

#include "messages/messages.h"

#include <windows.h>
#include <commctrl.h>

#include <cstddef>
#include <cwchar>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "named_accessible.h"
#include "win32_text_dialog.h"
#include "win32/windows_system.h"
#include "win32/windows_text.h"
#include "toolkit/application.h"
#include "toolkit/caption_fit.h"
#include "toolkit/fatal_message.h"
#include "toolkit/toolkit.h"

namespace toolkit::win32 {

using windows::to_wide;

namespace {

constexpr const wchar_t* window_class_name = L"lptpanel.Form";
// Above IDOK and IDCANCEL, which the dialog keyboard handling sends for Enter and Escape.
constexpr int first_control_id = 100;
// Posted by show(): the tooltips are made once the window is on the screen.
constexpr UINT add_tooltips_message = WM_APP + 1;

// Set once an error is being reported: from then on no handler runs, not even one that
// the message box's own loop would dispatch.
bool reporting_error = false;
HWND main_window = nullptr;

[[noreturn]] void fail_with_last_error(const char* what)
{
    // Translators: a Windows function that failed, then its error's number.
    throw std::runtime_error(messages::sentence("{1} failed (error {2})", what, std::to_string(GetLastError())));
}

constexpr DWORD window_style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD window_extended_style = 0;

// What the system draws around a push button's caption on each side: its 3D edge, and one
// pixel so that the ink does not touch it (at 96 dots per inch).
constexpr int caption_margin_at_96 = 3;
// Where the layout grows anyway, room for the focus rectangle too, inside that margin: its
// line and a pixel clear of the ink, whole pixels at any DPI. The layout at factor 1 stays
// exact, as the original drew it, focus rectangle and all.
constexpr int focus_room = 2;

// Rounded as the system's MulDiv does, for positive values.
int scaled(int value, int numerator, int denominator)
{
    return static_cast<int>((static_cast<long long>(value) * numerator + denominator / 2) / denominator);
}

// Windows 10 (1607 on) answers for the dots per inch of each monitor; older versions have one
// for the whole system. Looked up at run time so that the program still starts on XP.
struct System_Calls {
    using Get_Dpi_For_Window = UINT(WINAPI*)(HWND);
    using Adjust_Window_Rect_For_Dpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    using Parameters_For_Dpi = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

    Get_Dpi_For_Window get_dpi_for_window =
        windows::newer_function<Get_Dpi_For_Window>(L"user32.dll", "GetDpiForWindow");
    Adjust_Window_Rect_For_Dpi adjust_window_rect_for_dpi =
        windows::newer_function<Adjust_Window_Rect_For_Dpi>(L"user32.dll", "AdjustWindowRectExForDpi");
    Parameters_For_Dpi parameters_for_dpi =
        windows::newer_function<Parameters_For_Dpi>(L"user32.dll", "SystemParametersInfoForDpi");
};

const System_Calls& system_calls()
{
    static const System_Calls calls;
    return calls;
}

}  // namespace

// Declared in win32_window.h for the binding's other dialogs.
int system_dpi()
{
    int dpi = 96;
    if (HDC screen = GetDC(nullptr)) {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : 96;
}

// Tahoma 8 on XP, Segoe UI 9 later, larger where the user asked for larger text.
std::optional<LOGFONTW> message_font(int dpi)
{
#if WINVER >= 0x0600
    // XP refuses the structure with Vista's iPaddedBorderWidth at its end.
    constexpr UINT xp_size = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
#else
    constexpr UINT xp_size = sizeof(NONCLIENTMETRICSW);
#endif
    // Room for the whole structure whatever the headers declare; cbSize says how much is asked.
    struct {
        NONCLIENTMETRICSW metrics;
        int padded_border_width;
    } buffer{};
    NONCLIENTMETRICSW& metrics = buffer.metrics;
    const System_Calls& calls = system_calls();
    if (calls.parameters_for_dpi) {
        metrics.cbSize = xp_size + sizeof(int);
        if (calls.parameters_for_dpi(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0, static_cast<UINT>(dpi)))
            return metrics.lfMessageFont;
    }
    metrics.cbSize = xp_size;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, xp_size, &metrics, 0))
        return std::nullopt;
    LOGFONTW font = metrics.lfMessageFont;
    // Given at the system's dots per inch.
    if (const int system = system_dpi(); dpi != system)
        font.lfHeight = font.lfHeight < 0 ? -scaled(-font.lfHeight, dpi, system) : scaled(font.lfHeight, dpi, system);
    return font;
}

namespace {

template <typename Handler>
void deliver(const Handler& handler) noexcept
{
    if (reporting_error)
        return;
    run_handler(handler, report_fatal_error);
}

class Boxes final : public Check_Box_Array {
public:
    explicit Boxes(Indexed_Click_Handler on_click) : on_click_(std::move(on_click)) {}

    // BST_UNCHECKED, BST_CHECKED and BST_INDETERMINATE are 0, 1 and 2, as Value is.
    std::int16_t Value(std::int16_t Index) const override
    {
        return static_cast<std::int16_t>(SendMessageW(box(Index), BM_GETCHECK, 0, 0));
    }

    // The system's check box does not notify when its state is set: the Click is raised here.
    void Set_Value(std::int16_t Index, std::int16_t Value) override
    {
        if (this->Value(Index) == require_check_box_value(Value))
            return;
        SendMessageW(box(Index), BM_SETCHECK, static_cast<WPARAM>(Value), 0);
        on_click_(Index);
    }

    // BM_SETCHECK alone: the control tells MSAA of the new state itself.
    void Show_Value(std::int16_t Index, std::int16_t Value) override
    {
        SendMessageW(box(Index), BM_SETCHECK, static_cast<WPARAM>(require_check_box_value(Value)), 0);
    }

    // The boxes are not AUTO styles, so a user's click changes nothing by itself.
    void user_toggle(std::int16_t Index) { Set_Value(Index, value_after_user_toggle(Value(Index))); }

    void add(HWND box) { boxes_.push_back(box); }

private:
    HWND box(std::int16_t Index) const { return boxes_[check_box_slot(Index, boxes_.size())]; }

    std::vector<HWND> boxes_;
    Indexed_Click_Handler on_click_;
};

class Win32_Window final : public Window {
public:
    explicit Win32_Window(const Window_Description& description);
    ~Win32_Window() override;
    Win32_Window(const Win32_Window&) = delete;
    Win32_Window& operator=(const Win32_Window&) = delete;

    void add_push_button(const std::string& caption, Twips_Rect rect, Click_Handler on_click) override;
    Check_Box_Array& add_check_box_array(const std::string& caption, const std::vector<Twips_Rect>& rects,
                                         const std::vector<std::string>& hints, const std::string& note,
                                         Indexed_Click_Handler on_click) override;

    void show();
    int run_event_loop();

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    HWND add_control(const std::string& caption, Twips_Rect rect, DWORD style, Click_Handler on_click);
    RECT pixels(Twips_Rect rect, bool check_box) const;
    double caption_scale(HFONT font, int dpi_x) const;
    SIZE window_size(int dpi_x, int dpi_y, double scale) const;
    SIZE window_size_at(int dpi_x, int dpi_y) const;
    void lay_out(int dpi_x, int dpi_y, const RECT* place, bool font_changed = false);
    bool message_font_changed() const;
    void add_tooltips();
    bool focus_last_control();
    std::size_t slot_of(HWND control) const;
    void move_focus(bool forward);
    bool handle_panel_key(const MSG& message);
    static LRESULT draw_box_focus(const NMCUSTOMDRAW& draw);

    // The layout in pixels: twips at these dots per inch, grown by scale_ where the font
    // needs wider buttons (toolkit::caption_fit_scale).
    int dpi_x_ = 96;
    int dpi_y_ = 96;
    double scale_ = 1.0;
    int client_width_ = 0;  // twips
    int client_height_ = 0;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;  // the message font at dpi_y_; null: the stock GUI font
    std::vector<Twips_Rect> rects_;  // by slot, as controls_
    std::vector<std::wstring> push_button_captions_;
    std::vector<HWND> controls_;  // in focus order; controls_[i] has the id first_control_id + i
    std::vector<Click_Handler> on_click_;
    std::vector<bool> is_push_button_;  // by slot, as controls_
    HWND tooltip_ = nullptr;
    // Each box and its tooltip text until add_tooltips has made them: the tooltip control
    // costs as much to make under Wine as the rest of the program, and no tooltip can show
    // before the pointer has rested on a box.
    std::vector<std::pair<HWND, std::wstring>> pending_tooltips_;
    HWND focus_ = nullptr;  // the control that had the focus when the window was last active
    std::unique_ptr<Boxes> boxes_;
};

Win32_Window::Win32_Window(const Window_Description& description)
    : client_width_(description.client_width), client_height_(description.client_height)
{
    // Declared aware of the DPI in the manifest, so this is the real one (the system's; the
    // monitor's, where it differs, once the window is there: show()).
    if (HDC screen = GetDC(nullptr)) {
        dpi_x_ = GetDeviceCaps(screen, LOGPIXELSX);
        dpi_y_ = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    // The program's icon (resource 1) at the sizes the title bar, the taskbar and Alt+Tab use;
    // the system's application icon in a program that has none.
    const auto program_icon = [instance](int width, int height) {
        auto* icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(width),
                                                   GetSystemMetrics(height), LR_DEFAULTCOLOR | LR_SHARED));
        return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
    };
    window_class.hIcon = program_icon(SM_CXICON, SM_CYICON);
    window_class.hIconSm = program_icon(SM_CXSMICON, SM_CYSMICON);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = window_class_name;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        fail_with_last_error("RegisterClassEx");

    // At factor 1 to begin with; show() lays it out for the captions and the monitor.
    RECT frame{0, 0, twips_to_pixels(client_width_, dpi_x_), twips_to_pixels(client_height_, dpi_y_)};
    if (!AdjustWindowRectEx(&frame, window_style, FALSE, window_extended_style))
        fail_with_last_error("AdjustWindowRectEx");
    window_ = CreateWindowExW(window_extended_style, window_class_name, to_wide(description.caption).c_str(),
                              window_style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window_)
        fail_with_last_error("CreateWindowEx");
    main_window = window_;

    if (const auto font = message_font(dpi_y_))
        font_ = CreateFontIndirectW(&*font);
}

Win32_Window::~Win32_Window()
{
    if (window_)
        DestroyWindow(window_);
    if (font_)
        DeleteObject(font_);
}

HWND Win32_Window::add_control(const std::string& caption, Twips_Rect rect, DWORD style, Click_Handler on_click)
{
    const auto id = static_cast<std::intptr_t>(first_control_id + controls_.size());
    const RECT place = pixels(rect, (style & BS_TYPEMASK) == BS_3STATE);
    HWND control = CreateWindowExW(0, L"BUTTON", to_wide(caption).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | style,
                                   place.left, place.top, place.right - place.left, place.bottom - place.top,
                                   window_, reinterpret_cast<HMENU>(id), GetModuleHandleW(nullptr), nullptr);
    if (!control)
        fail_with_last_error("CreateWindowEx");
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_ ? font_ : GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    controls_.push_back(control);
    rects_.push_back(rect);
    on_click_.push_back(std::move(on_click));
    is_push_button_.push_back((style & BS_TYPEMASK) == BS_PUSHBUTTON);
    if (!focus_)
        focus_ = control;
    return control;
}

void Win32_Window::add_push_button(const std::string& caption, Twips_Rect rect, Click_Handler on_click)
{
    add_control(caption, rect, BS_PUSHBUTTON, std::move(on_click));
    push_button_captions_.push_back(to_wide(caption));
}

// A box keeps the width of the layout at factor 1, the room of its check mark at this DPI:
// grown beyond the mark it would show its caption beside it.
RECT Win32_Window::pixels(Twips_Rect rect, bool check_box) const
{
    const double x = dpi_x_ * scale_;
    const double y = dpi_y_ * scale_;
    const int left = twips_to_pixels(rect.Left, x);
    const int top = twips_to_pixels(rect.Top, y);
    return {left, top, left + twips_to_pixels(rect.Width, check_box ? dpi_x_ : x), top + twips_to_pixels(rect.Height, y)};
}

// The factor by which the layout at dpi_x must grow for the push buttons' captions in font.
double Win32_Window::caption_scale(HFONT font, int dpi_x) const
{
    HDC context = GetDC(window_);
    if (!context || !font) {
        if (context)
            ReleaseDC(window_, context);
        return 1.0;
    }
    const HGDIOBJ previous = SelectObject(context, font);
    const auto fit = [&](int margin) {
        double scale = 1.0;
        std::size_t caption = 0;
        for (std::size_t slot = 0; slot < controls_.size(); ++slot) {
            if (!is_push_button_[slot])
                continue;
            const std::wstring& text = push_button_captions_[caption++];
            SIZE extent{};
            if (GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &extent))
                scale = std::max(scale, caption_fit_scale({{static_cast<double>(extent.cx),
                                                            2.0 * margin,
                                                            static_cast<double>(twips_to_pixels(rects_[slot].Width, dpi_x))}}));
        }
        return scale;
    };
    const int margin = scaled(caption_margin_at_96, dpi_x, 96);
    double scale = fit(margin);
    if (scale > 1.0)
        scale = fit(margin + focus_room);
    SelectObject(context, previous);
    ReleaseDC(window_, context);
    return scale;
}

SIZE Win32_Window::window_size(int dpi_x, int dpi_y, double scale) const
{
    RECT frame{0, 0, twips_to_pixels(client_width_, dpi_x * scale), twips_to_pixels(client_height_, dpi_y * scale)};
    const System_Calls& calls = system_calls();
    // The title bar and borders at that DPI: the plain call gives them at the system's.
    if (!(calls.adjust_window_rect_for_dpi &&
          calls.adjust_window_rect_for_dpi(&frame, window_style, FALSE, window_extended_style,
                                           static_cast<UINT>(dpi_y))))
        AdjustWindowRectEx(&frame, window_style, FALSE, window_extended_style);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// The window's size at other dots per inch, the font and its captions' fit included.
SIZE Win32_Window::window_size_at(int dpi_x, int dpi_y) const
{
    double scale = 1.0;
    if (const auto logical = message_font(dpi_y)) {
        if (HFONT font = CreateFontIndirectW(&*logical)) {
            scale = caption_scale(font, dpi_x);
            DeleteObject(font);
        }
    }
    return window_size(dpi_x, dpi_y, scale);
}

// Whether the message font at the window's DPI is another than the one the controls have.
bool Win32_Window::message_font_changed() const
{
    const auto now = message_font(dpi_y_);
    LOGFONTW in_use{};
    if (!now || !font_ || GetObjectW(font_, sizeof in_use, &in_use) != sizeof in_use)
        return now.has_value() != (font_ != nullptr);
    return now->lfHeight != in_use.lfHeight || now->lfWidth != in_use.lfWidth || now->lfWeight != in_use.lfWeight ||
           now->lfItalic != in_use.lfItalic || now->lfCharSet != in_use.lfCharSet ||
           std::wcsncmp(now->lfFaceName, in_use.lfFaceName, LF_FACESIZE) != 0;
}

// The whole panel at these dots per inch: the message font at them, the layout grown where
// the captions need it, the controls and the window moved; the window at place's top left
// (null: where it is).
void Win32_Window::lay_out(int dpi_x, int dpi_y, const RECT* place, bool font_changed)
{
    HFONT font = font_;
    if (dpi_y != dpi_y_ || !font || font_changed) {
        const auto logical = message_font(dpi_y);
        font = logical ? CreateFontIndirectW(&*logical) : nullptr;
    }
    dpi_x_ = dpi_x;
    dpi_y_ = dpi_y;
    scale_ = caption_scale(font, dpi_x);
    const BOOL redraw = font != font_;
    for (std::size_t slot = 0; slot < controls_.size(); ++slot) {
        SendMessageW(controls_[slot], WM_SETFONT,
                     reinterpret_cast<WPARAM>(font ? font : GetStockObject(DEFAULT_GUI_FONT)), redraw);
        const RECT rect = pixels(rects_[slot], !is_push_button_[slot]);
        SetWindowPos(controls_[slot], nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (font != font_) {
        if (font_)
            DeleteObject(font_);
        font_ = font;
    }
    SIZE size = window_size(dpi_x, dpi_y, scale_);
    SetWindowPos(window_, nullptr, place ? place->left : 0, place ? place->top : 0, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | (place ? 0 : SWP_NOMOVE));
    // The frame the window really has may differ from the one computed for the DPI (a system
    // that draws it at another): the client area is what the layout asks for.
    RECT client{};
    if (GetClientRect(window_, &client)) {
        const int wide = twips_to_pixels(client_width_, dpi_x * scale_) - client.right;
        const int high = twips_to_pixels(client_height_, dpi_y * scale_) - client.bottom;
        if (wide || high)
            SetWindowPos(window_, nullptr, 0, 0, size.cx + wide, size.cy + high,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
}

Check_Box_Array& Win32_Window::add_check_box_array(const std::string& caption, const std::vector<Twips_Rect>& rects,
                                                   const std::vector<std::string>& hints, const std::string& note,
                                                   Indexed_Click_Handler on_click)
{
    require_one_hint_per_box(rects, hints);
    boxes_ = std::make_unique<Boxes>(std::move(on_click));
    for (std::size_t slot = 0; slot < rects.size(); ++slot) {
        const auto index = static_cast<std::int16_t>(slot + 1);
        HWND box = add_control(caption, rects[slot], BS_3STATE, [this, index] { boxes_->user_toggle(index); });
        const std::wstring hint = to_wide(hints[slot]);
        give_accessible_name(box, hint);
        pending_tooltips_.emplace_back(box, note.empty() ? hint : hint + L"\r\n" + to_wide(note));
        boxes_->add(box);
    }
    return *boxes_;
}

void Win32_Window::add_tooltips()
{
    if (pending_tooltips_.empty())
        return;
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!tooltip_)
        fail_with_last_error("CreateWindowEx (tooltip)");
    // A note stands on a line of its own: the control breaks lines only once it has a width.
    SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, MAXSHORT);
    for (auto& [control, text] : pending_tooltips_) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = text.data();  // copied by the tooltip control
        if (!SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool)))
            throw std::runtime_error(messages::sentence("the tooltip control refused a tool"));
    }
    pending_tooltips_.clear();
}

std::size_t Win32_Window::slot_of(HWND control) const
{
    std::size_t slot = 0;
    while (slot < controls_.size() && controls_[slot] != control)
        ++slot;
    return slot;
}

void Win32_Window::move_focus(bool forward)
{
    const auto count = controls_.size();
    if (count == 0)
        return;
    SetFocus(controls_[next_focus_slot(slot_of(GetFocus()), count, forward)]);
}

// Enter presses the focused push button from the first show on (the dialog handling would
// need a default button for that) and does nothing on a box; the arrow keys move the focus
// through all controls as Tab does. A held Enter presses once.
bool Win32_Window::handle_panel_key(const MSG& message)
{
    if (message.message != WM_KEYDOWN || !window_ || !IsChild(window_, message.hwnd))
        return false;
    const bool repeated = (message.lParam & (1L << 30)) != 0;
    switch (message.wParam) {
    case VK_RETURN: {
        const std::size_t slot = slot_of(message.hwnd);
        if (!repeated && slot < controls_.size() && is_push_button_[slot])
            deliver(on_click_[slot]);
        return true;
    }
    case VK_RIGHT:
    case VK_DOWN:
        move_focus(true);
        return true;
    case VK_LEFT:
    case VK_UP:
        move_focus(false);
        return true;
    default:
        return false;
    }
}

// Whether the system draws the control in a visual style (Windows XP on); else it draws the
// classic look.
bool visual_style_on(HWND control)
{
    using Get_Window_Theme = HANDLE(WINAPI*)(HWND);
    static const auto get_window_theme = windows::newer_function<Get_Window_Theme>(L"uxtheme.dll", "GetWindowTheme");
    return get_window_theme && get_window_theme(control);
}

// The classic look's sunken box has a white outer and a face-coloured inner edge at its bottom
// and right: against the window they all but vanish; and in a high-contrast scheme its top and
// left inner edge, the darkest shadow, is the window's own black. Its inner edge takes the
// window text's colour all round (the darkest shadow's own where the scheme is the usual one):
// the box's own shape, outlined.
void mend_classic_box_edges(const NMCUSTOMDRAW& draw)
{
    // The box as drawn: its outer edge, found along the control's middle row and the box's
    // middle column, where it stands apart from the control's background.
    const HDC dc = draw.hdc;
    const RECT& rc = draw.rc;
    const COLORREF background = GetPixel(dc, rc.right - 1, rc.top);
    const LONG middle_row = rc.top + (rc.bottom - rc.top) / 2;
    const auto drawn = [&](LONG x, LONG y) {
        const COLORREF pixel = GetPixel(dc, x, y);
        return pixel != CLR_INVALID && pixel != background;
    };
    LONG left = rc.left;
    while (left < rc.right && !drawn(left, middle_row))
        ++left;
    LONG right = left;
    for (LONG x = left; x < rc.right; ++x)
        if (drawn(x, middle_row))
            right = x;
    const LONG middle_column = left + (right - left) / 2;
    LONG top = rc.top;
    while (top < rc.bottom && !drawn(middle_column, top))
        ++top;
    LONG bottom = rc.bottom - 1;
    while (bottom > top && !drawn(middle_column, bottom))
        --bottom;
    if (left >= rc.right || right - left < 4 || bottom - top < 4)
        return;
    const HBRUSH ink = GetSysColorBrush(COLOR_WINDOWTEXT);
    const RECT inner_edges[] = {
        {left + 1, top + 1, right, top + 2},         // top
        {left + 1, top + 1, left + 2, bottom},       // left
        {left + 1, bottom - 1, right, bottom},       // bottom
        {right - 1, top + 1, right, bottom}};        // right
    for (const RECT& edge : inner_edges)
        FillRect(dc, &edge, ink);
}

// A box shows its focus around its caption, and the panel's boxes show no caption: the focus
// frame goes round the whole box instead, where the user's keyboard cues ask for one.
LRESULT Win32_Window::draw_box_focus(const NMCUSTOMDRAW& draw)
{
    if (draw.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYPOSTPAINT;
    if (draw.dwDrawStage == CDDS_POSTPAINT && (draw.uItemState & CDIS_FOCUS) &&
        !(SendMessageW(draw.hdr.hwndFrom, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        // Square round the square box, which the system centres in the control's height: a
        // grown layout makes the control taller, never the box.
        RECT square = draw.rc;
        const LONG side = std::min(square.right - square.left, square.bottom - square.top);
        square.top += (square.bottom - square.top - side) / 2;
        square.bottom = square.top + side;
        square.right = square.left + side;
        DrawFocusRect(draw.hdc, &square);
    }
    if (draw.dwDrawStage == CDDS_POSTPAINT && !visual_style_on(draw.hdr.hwndFrom))
        mend_classic_box_edges(draw);
    return CDRF_DODEFAULT;
}

bool Win32_Window::focus_last_control()
{
    if (!focus_ || !IsWindow(focus_))
        return false;
    SetFocus(focus_);
    return true;
}

void Win32_Window::show()
{
    // The monitor's DPI, where the system has one per monitor.
    int dpi_x = dpi_x_;
    int dpi_y = dpi_y_;
    if (const auto get_dpi_for_window = system_calls().get_dpi_for_window) {
        if (const auto dpi = static_cast<int>(get_dpi_for_window(window_)); dpi > 0)
            dpi_x = dpi_y = dpi;
    }
    lay_out(dpi_x, dpi_y, nullptr);
    ShowWindow(window_, SW_SHOWDEFAULT);  // as the program's starter asks (normal, minimised, ...)
    UpdateWindow(window_);
    if (GetActiveWindow() == window_)
        focus_last_control();
    PostMessageW(window_, add_tooltips_message, 0, 0);
}

int Win32_Window::run_event_loop()
{
    MSG message;
    for (;;) {
        const BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0)
            return static_cast<int>(message.wParam);
        if (result == -1)
            fail_with_last_error("GetMessage");
        if (handle_panel_key(message))
            continue;
        // Tab and Shift+Tab move the focus, Space presses, as in a dialog.
        if (window_ && IsDialogMessageW(window_, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK Win32_Window::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Win32_Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32_Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        if (main_window == window)
            main_window = nullptr;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT Win32_Window::handle(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wparam) == BN_CLICKED) {
            const auto slot = static_cast<std::size_t>(LOWORD(wparam) - first_control_id);
            if (LOWORD(wparam) >= first_control_id && slot < controls_.size() &&
                reinterpret_cast<HWND>(lparam) == controls_[slot])
                deliver(on_click_[slot]);
            return 0;
        }
        break;
    case WM_ACTIVATE:
        // Keep the focus on its control across switches to other windows, as a dialog does.
        if (LOWORD(wparam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(window_, focus))
                focus_ = focus;
            return 0;
        }
        if (!HIWORD(wparam) && focus_last_control())
            return 0;
        break;
    case WM_SETFOCUS:
        if (focus_last_control())
            return 0;
        break;
    case WM_GETDPISCALEDSIZE:
        // Windows' suggestion for WM_DPICHANGED is then the size the panel takes.
        if (auto* size = reinterpret_cast<SIZE*>(lparam)) {
            const auto dpi = static_cast<int>(wparam);
            *size = window_size_at(dpi, dpi);
            return TRUE;
        }
        break;
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
        // The message font may have changed (Display settings, Advanced appearance, another
        // theme or scheme, which do not all name what changed): where it did, the captions are
        // measured anew and the layout follows, as at start.
        if (message_font_changed()) {
            deliver([&] { lay_out(dpi_x_, dpi_y_, nullptr, true); });
            return 0;
        }
        break;
    case WM_DPICHANGED:
        // Moved to another monitor, or the user changed the scale.
        deliver([&] { lay_out(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<const RECT*>(lparam)); });
        return 0;
    case WM_NOTIFY:
        if (const auto* header = reinterpret_cast<const NMHDR*>(lparam); header && header->code == NM_CUSTOMDRAW) {
            const std::size_t slot = slot_of(header->hwndFrom);
            if (slot < controls_.size() && !is_push_button_[slot])
                return draw_box_focus(*reinterpret_cast<const NMCUSTOMDRAW*>(lparam));
        }
        break;
    case add_tooltips_message:
        deliver([this] { add_tooltips(); });
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace

void report_fatal_error(const std::string& message_utf8)
{
    if (reporting_error)
        ExitProcess(1);
    reporting_error = true;
    // A quit already posted (the window was destroyed on the way here) would end the
    // message box's own loop at once: the user must see the message.
    MSG pending_quit;
    PeekMessageW(&pending_quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    // Take the panel off the screen first: it must not show states the port does not have.
    if (main_window)
        ShowWindow(main_window, SW_HIDE);
    windows::write_standard_error(standard_error_line(message_utf8));
    // The headline, a blank line, the detail: the message as it stands is already the box's text.
    const Fatal_Message parts = split_fatal_message(message_utf8);
    const std::string text = parts.headline.empty() ? parts.detail : parts.headline + "\n\n" + parts.detail;
    show_text_dialog(text, IDI_ERROR);
    ExitProcess(1);
}

}  // namespace toolkit::win32

void toolkit::report_fatal(const std::string& message)
{
    toolkit::win32::report_fatal_error(message);
}

bool toolkit::ending_on_error()
{
    return toolkit::win32::reporting_error;
}

int toolkit::run_application(Form& start_up_form, const std::function<void()>& once_shown)
{
    using namespace toolkit::win32;
    try {
        // Loads version 6 of the common controls, which the manifest asks for: the system's look.
        INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&classes);

        Win32_Window window(start_up_form.describe());
        start_up_form.create_controls(window);
        deliver([&] { start_up_form.Form_Load(); });
        window.show();
        if (once_shown)
            deliver(once_shown);
        return window.run_event_loop();
    } catch (const std::exception& error) {
        report_fatal_error(error.what());
    }
}
