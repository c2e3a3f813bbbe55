// What a Windows screen reader asks of the panel through MSAA (oleacc): for the window
// "Form1" and each of its controls, the window text, and the accessible object's name, role
// and state. One line per window, tab-separated, UTF-8:
//   <control id or "window">\t<window text>\t<accessible name>\t<role>\t<state>\t<standard role>\t<standard state>
// The last two are what the system's own object for the window (CreateStdAccessibleObject)
// says, for telling that the panel's object keeps them.
// With the argument "across-close", as a screen reader that holds on to the objects: takes each
// control's object and its name, asks the window to close (WM_CLOSE) and goes on asking each
// object its name until every object has failed once (its program gone) or 10 s have passed;
// one line per different answer of a control, the first one first:
//   <control id>\tname\t<name>      or      <control id>\terror\t<HRESULT, 8 hex digits>
// With the arguments "dialog TITLE": for the top-level window TITLE (a message box, say) and
// each of its child windows, one line:
//   <window class>\t<window text>\t<accessible name>
// With "dialog-places TITLE" each line also has the window's place in the dialog's client area,
// in its own pixels (read as a program aware of the DPI):
//   ...\t<left> <top> <right> <bottom>
// Waits up to 20 s for the window. Exit status 0, or 1 with the reason on standard error.
#include <windows.h>
#include <ole2.h>
#include <oleacc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text)
{
    if (!text || !*text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

struct Role_And_State {
    long role = -1;
    long state = -1;
};

Role_And_State role_and_state(IAccessible* accessible)
{
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role;
    VariantInit(&role);
    VARIANT state;
    VariantInit(&state);
    accessible->get_accRole(self, &role);
    accessible->get_accState(self, &state);
    return {role.vt == VT_I4 ? role.lVal : -1L, state.vt == VT_I4 ? state.lVal : -1L};
}

// The object's own name (CHILDID_SELF), UTF-8.
HRESULT read_name(IAccessible* accessible, std::string& name)
{
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    const HRESULT named = accessible->get_accName(self, &text);
    name = SUCCEEDED(named) ? utf8(text) : std::string();
    SysFreeString(text);
    return named;
}

bool describe(HWND window, DWORD object, const std::string& label)
{
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    IAccessible* accessible = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(window, object, IID_IAccessible, reinterpret_cast<void**>(&accessible));
    if (FAILED(found) || !accessible) {
        std::fprintf(stderr, "AccessibleObjectFromWindow failed for %s: 0x%08lx\n", label.c_str(),
                     static_cast<unsigned long>(found));
        return false;
    }
    std::string name;
    const HRESULT named = read_name(accessible, name);
    const Role_And_State given = role_and_state(accessible);
    Role_And_State standard;
    IAccessible* standard_object = nullptr;
    if (SUCCEEDED(CreateStdAccessibleObject(window, object, IID_IAccessible, reinterpret_cast<void**>(&standard_object)))) {
        standard = role_and_state(standard_object);
        standard_object->Release();
    }
    std::printf("%s\t%s\t%s\t%ld\t%ld\t%ld\t%ld\n", label.c_str(), utf8(text).c_str(),
                SUCCEEDED(named) ? name.c_str() : "<no name>", given.role, given.state, standard.role,
                standard.state);
    accessible->Release();
    return true;
}

// Each control's object, asked again and again while and after its window closes: from several
// threads at once, so that some question reaches the panel while its windows are going.
struct Held {
    std::string label;
    IAccessible* object;
    std::vector<std::string> answers;  // each different answer, in the order first seen
    bool failed;
};

struct Across_Close {
    std::vector<Held> held;
    CRITICAL_SECTION lock;
    DWORD start;
};

std::string ask_name(IAccessible* object, bool& failed)
{
    std::string name;
    const HRESULT named = read_name(object, name);
    char answer[600];
    if (SUCCEEDED(named)) {
        // Whatever the name holds stays on its line: control characters as \xNN.
        std::string text;
        for (const char c : name) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            text += static_cast<unsigned char>(c) < 0x20 ? escaped : std::string(1, c);
        }
        std::snprintf(answer, sizeof answer, "name\t%s", text.c_str());
    }
    else
        std::snprintf(answer, sizeof answer, "error\t%08lx", static_cast<unsigned long>(named));
    failed = FAILED(named);
    return answer;
}

DWORD WINAPI keep_asking(void* parameter)
{
    auto& run = *static_cast<Across_Close*>(parameter);
    for (bool all_failed = false; !all_failed && GetTickCount() - run.start < 10000;) {
        all_failed = true;
        for (Held& control : run.held) {
            bool failed = false;
            const std::string answer = ask_name(control.object, failed);
            EnterCriticalSection(&run.lock);
            control.failed = control.failed || failed;
            all_failed = all_failed && control.failed;
            if (std::find(control.answers.begin(), control.answers.end(), answer) == control.answers.end())
                control.answers.push_back(answer);
            LeaveCriticalSection(&run.lock);
        }
    }
    return 0;
}

bool names_across_close(HWND form)
{
    Across_Close run;
    InitializeCriticalSection(&run.lock);
    for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        IAccessible* accessible = nullptr;
        const HRESULT found =
            AccessibleObjectFromWindow(child, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&accessible));
        if (FAILED(found) || !accessible) {
            std::fprintf(stderr, "AccessibleObjectFromWindow failed for %d: 0x%08lx\n", GetDlgCtrlID(child),
                         static_cast<unsigned long>(found));
            return false;
        }
        bool failed = false;
        run.held.push_back({std::to_string(GetDlgCtrlID(child)), accessible, {ask_name(accessible, failed)}, failed});
    }
    run.start = GetTickCount();
    HANDLE threads[4];
    for (HANDLE& thread : threads)
        thread = CreateThread(nullptr, 0, keep_asking, &run, 0, nullptr);
    Sleep(50);
    PostMessageW(form, WM_CLOSE, 0, 0);
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    for (Held& control : run.held) {
        for (const std::string& answer : control.answers)
            std::printf("%s\t%s\n", control.label.c_str(), answer.c_str());
        control.object->Release();
    }
    DeleteCriticalSection(&run.lock);
    return true;
}

// A window's line of the dialog listing: its class, its text, its accessible name; and with
// places, its rectangle in dialog's client coordinates.
bool list_window(HWND window, HWND dialog, bool places)
{
    wchar_t class_name[64] = L"";
    GetClassNameW(window, class_name, 64);
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    IAccessible* accessible = nullptr;
    std::string name = "<no name>";
    if (SUCCEEDED(AccessibleObjectFromWindow(window, OBJID_CLIENT, IID_IAccessible,
                                             reinterpret_cast<void**>(&accessible))) && accessible) {
        read_name(accessible, name);
        accessible->Release();
    }
    // One line each: a line break in a text shows as \n, a tab as \t.
    const auto one_line = [](const std::string& value) {
        std::string shown;
        for (const char c : value)
            shown += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : c == '\r' ? std::string()
                                                                                       : std::string(1, c);
        return shown;
    };
    std::printf("%s\t%s\t%s", utf8(class_name).c_str(), one_line(utf8(text.c_str())).c_str(), one_line(name).c_str());
    if (places) {
        RECT rect{};
        GetWindowRect(window, &rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
        std::printf("\t%ld %ld %ld %ld", rect.left, rect.top, rect.right, rect.bottom);
    }
    std::printf("\n");
    return true;
}

HWND wait_for_window(const wchar_t* title)
{
    HWND found = nullptr;
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        found = FindWindowW(nullptr, title);
        if (!found)
            Sleep(100);
    }
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && (std::string(argv[1]) == "dialog" || std::string(argv[1]) == "dialog-places")) {
        const bool places = std::string(argv[1]) == "dialog-places";
        // The places in the dialog's own pixels: Windows (Wine 10 too) scales what a program
        // unaware of the DPI reads of a window that is aware of it.
        if (places && !SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
            SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
        const int size = MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, nullptr, 0);
        std::wstring title(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, title.data(), size);
        const HWND dialog = wait_for_window(title.c_str());
        if (!dialog) {
            std::fprintf(stderr, "no window %s\n", argv[2]);
            return 1;
        }
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        list_window(dialog, dialog, places);
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            list_window(child, dialog, places);
        std::fflush(stdout);
        CoUninitialize();
        return 0;
    }
    const HWND form = wait_for_window(L"Form1");
    if (!form) {
        std::fprintf(stderr, "no window Form1\n");
        return 1;
    }
    const bool across_close = argc > 1 && std::string(argv[1]) == "across-close";
    // Across the close the objects are asked from several threads: one multithreaded apartment.
    CoInitializeEx(nullptr, across_close ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    bool ok = true;
    if (across_close) {
        ok = names_across_close(form);
    } else {
        ok = describe(form, OBJID_CLIENT, "window");
        for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            ok = describe(child, OBJID_CLIENT, std::to_string(GetDlgCtrlID(child))) && ok;
    }
    std::fflush(stdout);
    CoUninitialize();
    return ok ? 0 : 1;
}
