#include "windows_system.h"

#include "windows_text.h"

#include "messages/messages.h"

#include <stdexcept>

namespace {

std::wstring folder_from(UINT(WINAPI* get_folder)(LPWSTR, UINT))
{
    std::wstring path(MAX_PATH, L'\0');
    UINT length = get_folder(path.data(), static_cast<UINT>(path.size()));
    if (length >= path.size()) {
        path.resize(length);
        length = get_folder(path.data(), static_cast<UINT>(path.size()));
    }
    path.resize(length < path.size() ? length : 0);
    return path;
}

}  // namespace

std::string windows::system_message(unsigned long error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    // Where Windows has no text for it (Wine for many codes), the number alone.
    if (text.empty())
        return messages::sentence("error {1}", std::to_string(error));
    // Translators: Windows's own text for an error, then its number.
    return messages::sentence("{1} (error {2})", to_utf8(text), std::to_string(error));
}

std::wstring windows::program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try again with room to spare
    }
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring windows::required_program_folder()
{
    std::wstring folder = program_folder();
    if (folder.empty()) {
        const std::string reason = system_message(GetLastError());
        if (messages::program() == messages::Program::lptctl)
            throw std::runtime_error(messages::sentence("lptctl cannot find its own folder") + "\n\n" +
                                     messages::sentence("Windows did not give the path of lptctl.exe: {1}.", reason));
        throw std::runtime_error(messages::sentence("lptpanel cannot find its own folder") + "\n\n" +
                                 messages::sentence("Windows did not give the path of lptpanel.exe: {1}.", reason));
    }
    return folder;
}

std::wstring windows::system_folder()
{
    // A 32-bit program on 64-bit Windows has its system folder in SysWOW64: name that one, as
    // a copy in the real System32 is out of its reach.
    std::wstring folder = folder_from(GetSystemWow64DirectoryW);
    if (folder.empty())
        folder = folder_from(GetSystemDirectoryW);
    return folder;
}

HMODULE windows::load_system_library(const wchar_t* name)
{
    const std::wstring folder = folder_from(GetSystemDirectoryW);
    if (folder.empty())
        return nullptr;
    return LoadLibraryW((folder + L"\\" + name).c_str());
}

void windows::keep_current_folder_out_of_dll_search()
{
    SetDllDirectoryW(L"");
}

std::vector<std::string> windows::command_line_arguments()
{
    std::vector<std::string> arguments;
    for (int index = 1; index < __argc; ++index)
        arguments.push_back(to_utf8(__wargv[index]));
    return arguments;
}

void windows::write_standard_error(const std::string& text)
{
    HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (!error_output || error_output == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(error_output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
