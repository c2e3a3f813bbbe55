#include "inpout32_port.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace {

constexpr const wchar_t* library_name = L"inpout32.dll";

std::string to_utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::string system_message(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return to_utf8(text) + " (error " + std::to_string(error) + ")";
}

std::wstring program_folder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw port::Port_Error("cannot find the program's own folder: " + system_message(GetLastError()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: try again with room to spare
    }
    return path.substr(0, path.find_last_of(L'\\'));
}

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

std::wstring system_folder()
{
    // A 32-bit program on 64-bit Windows has its system folder in SysWOW64: name that one, as
    // a copy in the real System32 is out of its reach.
    std::wstring folder = folder_from(GetSystemWow64DirectoryW);
    if (folder.empty())
        folder = folder_from(GetSystemDirectoryW);
    if (folder.empty())
        throw port::Port_Error("cannot find the system folder: " + system_message(GetLastError()));
    return folder;
}

bool is_file(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Out32(short, short) with the stdcall convention takes 8 bytes of arguments; a compiler
// exporting it without a .def file decorates it with exactly that (MSVC "_Out32@8", MinGW
// "Out32@8"). Other decorations would mean another argument size, and calling one would
// corrupt the stack, so they count as missing.
constexpr const char* out32_export_names[] = {"Out32", "_Out32@8", "Out32@8"};

}  // namespace

void port::Inpout32_Port::load()
{
    // Full paths only: the current directory and PATH, where anyone may have planted a
    // file of that name, are never searched.
    const std::wstring folders[] = {program_folder(), system_folder()};
    for (const auto& folder : folders) {
        const std::wstring path = folder + L"\\" + library_name;
        if (!is_file(path))
            continue;
        // Its own dependencies are looked for beside it first, not in the current directory.
        HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!library) {
            const DWORD error = GetLastError();
            throw Port_Error("The port library " + to_utf8(path) + " could not be loaded: " + system_message(error) +
                             ".\n\nlptpanel is a 32-bit program: it needs the 32-bit inpout32.dll. Replace the file "
                             "with a working copy and start lptpanel again.");
        }
        for (const char* name : out32_export_names) {
            if (auto* address = GetProcAddress(library, name)) {
                out32_ = reinterpret_cast<Out32_Function>(reinterpret_cast<void*>(address));
                return;  // held until the program ends: never freed
            }
        }
        FreeLibrary(library);
        throw Port_Error("The port library " + to_utf8(path) +
                         " has no operation Out32, so it is not the inpout32.dll that lptpanel needs.\n\n"
                         "Replace it with the 32-bit inpout32.dll and start lptpanel again.");
    }
    std::string looked_in;
    for (const auto& folder : folders)
        looked_in += "\n    " + to_utf8(folder);
    throw Port_Error("The port library inpout32.dll was not found. lptpanel looked for it in:" + looked_in +
                     "\n\nPlace the 32-bit inpout32.dll in the folder of lptpanel.exe and start lptpanel again.");
}

void port::Inpout32_Port::Out32(std::int16_t port_address, std::int16_t value)
{
    if (!out32_)
        load();
    out32_(port_address, value);
}
