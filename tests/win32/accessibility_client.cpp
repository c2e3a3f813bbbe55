// What a Windows screen reader asks of the panel through MSAA (oleacc): for the window
// "Form1" and each of its controls, the window text, and the accessible object's name, role
// and state. One line per window, tab-separated, UTF-8:
//   <control id or "window">\t<window text>\t<accessible name>\t<role>\t<state>\t<standard role>\t<standard state>
// The last two are what the system's own object for the window (CreateStdAccessibleObject)
// says, for telling that the panel's object keeps them.
// Waits up to 20 s for the window. Exit status 0, or 1 with the reason on standard error.
#include <windows.h>
#include <ole2.h>
#include <oleacc.h>

#include <cstdio>
#include <string>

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
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT named = accessible->get_accName(self, &name);
    const Role_And_State given = role_and_state(accessible);
    Role_And_State standard;
    IAccessible* standard_object = nullptr;
    if (SUCCEEDED(CreateStdAccessibleObject(window, object, IID_IAccessible, reinterpret_cast<void**>(&standard_object)))) {
        standard = role_and_state(standard_object);
        standard_object->Release();
    }
    std::printf("%s\t%s\t%s\t%ld\t%ld\t%ld\t%ld\n", label.c_str(), utf8(text).c_str(),
                SUCCEEDED(named) ? utf8(name).c_str() : "<no name>", given.role, given.state, standard.role,
                standard.state);
    SysFreeString(name);
    accessible->Release();
    return true;
}

}  // namespace

int main()
{
    HWND form = nullptr;
    for (int attempt = 0; attempt < 200 && !form; ++attempt) {
        form = FindWindowW(nullptr, L"Form1");
        if (!form)
            Sleep(100);
    }
    if (!form) {
        std::fprintf(stderr, "no window Form1\n");
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = describe(form, OBJID_CLIENT, "window");
    for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        ok = describe(child, OBJID_CLIENT, std::to_string(GetDlgCtrlID(child))) && ok;
    std::fflush(stdout);
    CoUninitialize();
    return ok ? 0 : 1;
}
