// The settings file lptpanel.ini beside lptpanel.exe, read with the profile functions every
// Windows has.
#include <windows.h>

#include <string>

#include "port/inpout32_port.h"
#include "port_settings.h"
#include "win32/windows_system.h"
#include "win32/windows_text.h"

namespace {

using windows::to_wide;

// GetPrivateProfileStringW into a buffer that grows until the text fits. size_margin: how
// many characters short of the buffer's size a truncated result comes (1 for one value, 2
// for a list of names).
std::wstring profile_string(const wchar_t* key, const std::wstring& file, DWORD size_margin)
{
    std::wstring buffer(256, L'\0');
    for (;;) {
        const DWORD length = GetPrivateProfileStringW(L"lptpanel", key, L"", buffer.data(),
                                                      static_cast<DWORD>(buffer.size()), file.c_str());
        if (length + size_margin < buffer.size() || buffer.size() >= 65536) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Whether the section names the key (with any value, an empty one too), in any case.
bool has_key(const std::wstring& file, const wchar_t* key)
{
    const std::wstring names = profile_string(nullptr, file, 2);
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end = names.find(L'\0', start);
        const std::wstring name = names.substr(start, end - start);
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, key, -1) == CSTR_EQUAL)
            return true;
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::vector<std::string> settings_files()
{
    return {windows::to_utf8(port::program_folder() + L"\\lptpanel.ini")};
}

Port_Settings read_port_settings(const std::vector<std::string>& files)
{
    for (const std::string& file_utf8 : files) {
        const std::wstring file = to_wide(file_utf8);
        // The profile functions read an unreadable file as an empty one: try it first.
        const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                continue;
            return {std::nullopt, "Cannot read " + file_utf8 + ": " + windows::system_message(error)};
        }
        CloseHandle(handle);
        if (!has_key(file, L"port"))
            continue;
        return {Port_Setting{windows::to_utf8(profile_string(L"port", file, 1)), file_utf8}, {}};
    }
    return {};
}
