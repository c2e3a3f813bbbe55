// The settings file lptpanel.ini beside lptpanel.exe: opened and read here, its text read by
// the rules every target shares (settings_file.h).
#include <windows.h>

#include <string>

#include "settings/port_settings.h"
#include "win32/windows_system.h"
#include "win32/windows_text.h"

namespace {

using settings::Problem;
using settings::Problem_Kind;

}  // namespace

// Hands back the bytes, or missing set, or a problem. An absent file is not a problem. The folder
// check comes before the open because CreateFileW, opened as below, refuses a folder with an
// access error, which would be reported as cannot_open.
Settings_File_Bytes read_settings_file(const std::string& file_utf8)
{
    // Starts from a fresh result, so assigning it over a partly filled one also drops the bytes
    // read so far. An error of 0 leaves the system's text empty.
    const auto failed = [&](Problem_Kind kind, DWORD error = 0) {
        Settings_File_Bytes result;
        result.problem = Problem{kind, file_utf8, {}, 0, error ? windows::system_message(error) : std::string()};
        return result;
    };
    const std::wstring file = windows::to_wide(file_utf8);
    const DWORD attributes = GetFileAttributesW(file.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the folder bit alone would make an absent file
    // look like a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return failed(Problem_Kind::is_directory);
    // Sharing all three accesses lets other programs write, rename or delete the file while it is
    // read here.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            Settings_File_Bytes result;
            result.missing = true;
            return result;
        }
        return failed(Problem_Kind::cannot_open, error);
    }
    Settings_File_Bytes result;
    const DWORD type = GetFileType(handle);
    LARGE_INTEGER size{};
    // From here on failures go into result instead of returning, so each path reaches CloseHandle.
    if (type != FILE_TYPE_DISK) {
        result = failed(type == FILE_TYPE_PIPE ? Problem_Kind::is_fifo : Problem_Kind::is_device);
    } else if (!GetFileSizeEx(handle, &size)) {
        result = failed(Problem_Kind::cannot_read, GetLastError());
    } else if (static_cast<unsigned long long>(size.QuadPart) > settings::max_file_size) {
        result = failed(Problem_Kind::too_large);
    } else {
        char buffer[65536];
        for (;;) {
            DWORD count = 0;
            if (!ReadFile(handle, buffer, sizeof buffer, &count, nullptr)) {
                result = failed(Problem_Kind::cannot_read, GetLastError());
                break;
            }
            if (count == 0)
                break;
            // The limit is checked after each block, so at most one buffer of 64 KiB is held
            // beyond it.
            result.bytes.append(buffer, count);
            // It grew since its size was taken.
            if (result.bytes.size() > settings::max_file_size) {
                result = failed(Problem_Kind::too_large);
                break;
            }
        }
    }
    CloseHandle(handle);
    return result;
}

std::vector<std::string> settings_files()
{
    return {windows::to_utf8(windows::required_program_folder() + L"\\lptpanel.ini")};
}
