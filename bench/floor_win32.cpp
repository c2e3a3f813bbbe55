// The Win32 floors under Wine, one source built twice:
//   floor_win32.exe           one empty window with the panel's caption and client size
//                             (3495 x 1695 twips, 233 x 113 pixels at 96 DPI), nothing else:
//                             what Wine alone costs for a window.
//   floor_win32_controls.exe  (FLOOR_CONTROLS) the same window with the panel's ten controls,
//                             captions, font and focus handling, lptpanel's own manifest
//                             (common controls 6) and no logic: what the controls add.
// Closing the window ends the program.
#include <windows.h>
#ifdef FLOOR_CONTROLS
#include <commctrl.h>
#endif

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w_param, l_param);
}

#ifdef FLOOR_CONTROLS
void add_control(HWND window, HFONT font, const wchar_t* caption, int left, int top, int width, int height,
                 DWORD style, int dpi_x, int dpi_y, int id)
{
    HWND control = CreateWindowExW(0, L"BUTTON", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style,
                                   MulDiv(left, dpi_x, 1440), MulDiv(top, dpi_y, 1440), MulDiv(width, dpi_x, 1440),
                                   MulDiv(height, dpi_y, 1440), window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                   nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}
#endif

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    int dpi_x = 96;
    int dpi_y = 96;
#ifdef FLOOR_CONTROLS
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    if (HDC screen = GetDC(nullptr)) {
        dpi_x = GetDeviceCaps(screen, LOGPIXELSX);
        dpi_y = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }
#endif
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = L"Floor";
    RegisterClassW(&window_class);

    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    RECT frame{0, 0, MulDiv(3495, dpi_x, 1440), MulDiv(1695, dpi_y, 1440)};
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowW(L"Floor", L"Form1", style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
#ifdef FLOOR_CONTROLS
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
                     ? CreateFontIndirectW(&metrics.lfMessageFont)
                     : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    add_control(window, font, L"Alle - Ein", 240, 360, 855, 255, BS_PUSHBUTTON, dpi_x, dpi_y, 100);
    add_control(window, font, L"Alle - Aus", 1200, 360, 855, 255, BS_PUSHBUTTON, dpi_x, dpi_y, 101);
    for (int k = 1; k <= 8; ++k)
        add_control(window, font, L"Check1", 240 * k, 840, 255, 255, BS_3STATE, dpi_x, dpi_y, 101 + k);
#endif
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
#ifdef FLOOR_CONTROLS
        if (IsDialogMessageW(window, &message))
            continue;
#endif
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
