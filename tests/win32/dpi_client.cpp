// Asks Windows (here Wine) about the panel's window as another program sees it, and sends it
// what Windows sends when the window's monitor changes its DPI.
//
//   dpi_client geometry       the window's DPI awareness, the DPI Windows gives it, its client
//                             size and each control's place in the client area, one line each
//   dpi_client dpi-changed N  sends WM_DPICHANGED for N dots per inch, with a suggested
//                             place 40 pixels right of and below the window's; prints it
//   dpi_client caption N TEXT the width of TEXT in the system's message font at N dots per inch,
//                             then its line height: "width W", "height H"
//   dpi_client clipboard      the clipboard's text, UTF-8, as it stands (its line ends kept)
//   dpi_client message-font   the message font as this process reads it: "font HEIGHT FACE"
//   dpi_client message-font HEIGHT FACE
//                             sets it as Display settings do (SPI_SETNONCLIENTMETRICS, saved
//                             and announced to every window: WM_SETTINGCHANGE); prints the one
//                             before it
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

HWND find_panel()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (HWND window = FindWindowW(L"lptpanel.Form", L"Form1"))
            return window;
        Sleep(50);
    }
    std::fprintf(stderr, "dpi_client: no window Form1\n");
    std::exit(2);
}

BOOL CALLBACK print_child(HWND child, LPARAM parent)
{
    if (GetParent(child) != reinterpret_cast<HWND>(parent))
        return TRUE;
    wchar_t class_name[64] = L"";
    GetClassNameW(child, class_name, 64);
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, reinterpret_cast<HWND>(parent), reinterpret_cast<POINT*>(&rect), 2);
    std::printf("control %ls %ld %ld %ld %ld\n", class_name, rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    return TRUE;
}

int geometry(HWND window)
{
    using Context_Of = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
    using Awareness_Of = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using Same = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto context_of = reinterpret_cast<Context_Of>(reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
    auto awareness_of = reinterpret_cast<Awareness_Of>(reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
    auto same = reinterpret_cast<Same>(reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
    if (context_of && awareness_of && same) {
        DPI_AWARENESS_CONTEXT context = context_of(window);
        std::printf("awareness %d\n", static_cast<int>(awareness_of(context)));
        std::printf("per-monitor-v2 %d\n", same(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ? 1 : 0);
    }
    std::printf("dpi %u\n", GetDpiForWindow(window));
    RECT client{};
    GetClientRect(window, &client);
    std::printf("client %ld %ld\n", client.right, client.bottom);
    EnumChildWindows(window, print_child, reinterpret_cast<LPARAM>(window));
    return 0;
}

// The RECT goes by address: it is put at the same address in this process and in the
// panel's, so that it reads the same whether Wine copies it across or not.
int dpi_changed(HWND window, int dpi)
{
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process_id);
    if (!process) {
        std::fprintf(stderr, "dpi_client: OpenProcess failed (%lu)\n", GetLastError());
        return 2;
    }
    RECT frame{};
    GetWindowRect(window, &frame);
    const RECT suggested{frame.left + 40, frame.top + 40, frame.right + 40, frame.bottom + 40};
    void* here = nullptr;
    void* there = nullptr;
    for (auto base = reinterpret_cast<char*>(0x30000000); base < reinterpret_cast<char*>(0x70000000);
         base += 0x01000000) {
        here = VirtualAlloc(base, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!here)
            continue;
        there = VirtualAllocEx(process, base, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (there == here)
            break;
        if (there)
            VirtualFreeEx(process, there, 0, MEM_RELEASE);
        VirtualFree(here, 0, MEM_RELEASE);
        here = there = nullptr;
    }
    if (!here) {
        std::fprintf(stderr, "dpi_client: no address free in both processes\n");
        return 2;
    }
    *static_cast<RECT*>(here) = suggested;
    SIZE_T written = 0;
    WriteProcessMemory(process, there, &suggested, sizeof suggested, &written);
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(here));
    std::printf("suggested %ld %ld %ld %ld\n", suggested.left, suggested.top, suggested.right - suggested.left,
                suggested.bottom - suggested.top);
    RECT now{};
    GetWindowRect(window, &now);
    std::printf("window %ld %ld %ld %ld\n", now.left, now.top, now.right - now.left, now.bottom - now.top);
    return 0;
}

int caption(int dpi, const wchar_t* text)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi)))
        return 2;
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, font);
    SIZE extent{};
    GetTextExtentPoint32W(screen, text, static_cast<int>(std::wcslen(text)), &extent);
    TEXTMETRICW metrics_of_font{};
    GetTextMetricsW(screen, &metrics_of_font);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    DeleteObject(font);
    std::printf("width %ld\nheight %ld\n", extent.cx, metrics_of_font.tmHeight);
    return 0;
}

int clipboard()
{
    if (!OpenClipboard(nullptr))
        return 2;
    std::string text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
            text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
            GlobalUnlock(data);
        }
    CloseClipboard();
    _setmode(_fileno(stdout), _O_BINARY);  // the text's own line ends, not the C runtime's
    std::fwrite(text.data(), 1, text.empty() ? 0 : text.size() - 1, stdout);
    return 0;
}

// HEIGHT: lfHeight as at the system's DPI (negative: the characters' height in pixels).
int message_font(int argc, wchar_t** argv)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return 2;
    std::printf("font %ld %ls\n", metrics.lfMessageFont.lfHeight, metrics.lfMessageFont.lfFaceName);
    if (argc < 4)
        return 0;
    metrics.lfMessageFont.lfHeight = _wtoi(argv[2]);
    metrics.lfMessageFont.lfWidth = 0;
    std::wcsncpy(metrics.lfMessageFont.lfFaceName, argv[3], LF_FACESIZE - 1);
    if (!SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
        std::fprintf(stderr, "dpi_client: SPI_SETNONCLIENTMETRICS failed (%lu)\n", GetLastError());
        return 2;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The panel's pixels as they are: Windows (Wine 10 too) scales what a program unaware of
    // the DPI reads of a window that is aware of it.
    if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    if (argc >= 2 && std::wcscmp(argv[1], L"geometry") == 0)
        return geometry(find_panel());
    if (argc >= 3 && std::wcscmp(argv[1], L"dpi-changed") == 0)
        return dpi_changed(find_panel(), _wtoi(argv[2]));
    if (argc >= 4 && std::wcscmp(argv[1], L"caption") == 0)
        return caption(_wtoi(argv[2]), argv[3]);
    if (argc >= 2 && std::wcscmp(argv[1], L"clipboard") == 0)
        return clipboard();
    if (argc >= 2 && std::wcscmp(argv[1], L"message-font") == 0)
        return message_font(argc, argv);
    std::fprintf(stderr, "usage: dpi_client geometry | dpi-changed DPI | caption DPI TEXT | message-font [HEIGHT FACE] | clipboard\n");
    return 2;
}
