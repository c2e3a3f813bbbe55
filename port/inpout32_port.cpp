#include "inpout32_port.h"

#include "inpout32_messages.h"

#include "win32/windows_system.h"
#include "win32/windows_text.h"

#include <windows.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using windows::find_export;
using windows::to_utf8;

constexpr const wchar_t* library_name = L"inpout32.dll";

std::wstring system_folder()
{
    std::wstring folder = windows::system_folder();
    if (folder.empty())
        throw port::Port_Error(port::no_system_folder_message(GetLastError()));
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
// corrupt the stack, so they count as missing. The same holds for the driver check, which
// takes no arguments.
constexpr std::initializer_list<const char*> out32_export_names = {"Out32", "_Out32@8", "Out32@8"};
constexpr std::initializer_list<const char*> inp32_export_names = {"Inp32", "_Inp32@4", "Inp32@4"};
constexpr std::initializer_list<const char*> driver_check_export_names = {"IsInpOutDriverOpen",
                                                                          "_IsInpOutDriverOpen@0",
                                                                          "IsInpOutDriverOpen@0"};
using Driver_Check_Function = BOOL(__stdcall*)();

// While alive, a failed load is only reported to the caller: Windows shows no message box
// of its own (a missing DLL, a bad image), so that lptpanel's message is the one the user reads.
class Quiet_Load_Errors {
public:
    Quiet_Load_Errors()
    {
        // This thread only, where Windows has it (7 on); before that the process's mode.
        if (set_thread_error_mode_ && set_thread_error_mode_(SEM_FAILCRITICALERRORS, &previous_))
            return;
        set_thread_error_mode_ = nullptr;
        previous_ = SetErrorMode(SEM_FAILCRITICALERRORS);
        SetErrorMode(previous_ | SEM_FAILCRITICALERRORS);
    }
    ~Quiet_Load_Errors()
    {
        if (set_thread_error_mode_)
            set_thread_error_mode_(previous_, nullptr);
        else
            SetErrorMode(static_cast<UINT>(previous_));
    }
    Quiet_Load_Errors(const Quiet_Load_Errors&) = delete;
    Quiet_Load_Errors& operator=(const Quiet_Load_Errors&) = delete;

private:
    using Set_Thread_Error_Mode = BOOL(WINAPI*)(DWORD, LPDWORD);
    Set_Thread_Error_Mode set_thread_error_mode_ = windows::newer_function<Set_Thread_Error_Mode>(L"kernel32.dll", "SetThreadErrorMode");
    DWORD previous_ = 0;
};

// Where the library's own DLLs are looked for. Where the system can (AddDllDirectory is there:
// Windows 8 on, and Vista and 7 with their loader update), only beside the library and in the
// system folder. On older systems the alternate search order: beside the library, the system
// folders, then PATH (the current directory is taken out at start by SetDllDirectory).
bool dependencies_beside_and_in_system_folder_only()
{
    return windows::newer_function<FARPROC>(L"kernel32.dll", "AddDllDirectory") != nullptr;
}

[[noreturn]] void throw_load_error(const std::wstring& path, DWORD error, bool safe_search)
{
    using port::Load_Failure;
    const Load_Failure failure = error == ERROR_BAD_EXE_FORMAT  ? Load_Failure::not_32_bit
                                 : error == ERROR_MOD_NOT_FOUND ? Load_Failure::dependency_missing
                                                                : Load_Failure::other;
    throw port::Port_Error(port::load_failed_message(failure, to_utf8(path), error, safe_search));
}

// A write's failure is a Port_Error.
std::wstring program_folder()
{
    try {
        return windows::required_program_folder();
    } catch (const std::runtime_error& error) {
        throw port::Port_Error(error.what());
    }
}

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
        const bool safe_search = dependencies_beside_and_in_system_folder_only();
        HMODULE library = nullptr;
        DWORD error = 0;
        {
            Quiet_Load_Errors quiet;
            library = LoadLibraryExW(path.c_str(), nullptr,
                                     safe_search ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                                                 : LOAD_WITH_ALTERED_SEARCH_PATH);
            error = GetLastError();
        }
        if (!library)
            throw_load_error(path, error, safe_search);
        // Held until the program ends: never freed.
        out32_ = find_export<Out32_Function>(library, out32_export_names);
        if (!out32_) {
            FreeLibrary(library);
            throw Port_Error(no_out32_message(to_utf8(path)));
        }
        inp32_ = find_export<Inp32_Function>(library, inp32_export_names);
        path_ = to_utf8(path);
        // On NT-family Windows the library reaches the port through a driver of its own. Without
        // it every Out32 returns as if it had written, and the lines stay dead.
        const auto driver_is_open = find_export<Driver_Check_Function>(library, driver_check_export_names);
        if (driver_is_open && !driver_is_open()) {
            out32_ = nullptr;
            inp32_ = nullptr;
            throw Port_Error(driver_not_running_message(to_utf8(path)));
        }
        return;
    }
    std::vector<std::string> looked_in;
    for (const auto& folder : folders)
        looked_in.push_back(to_utf8(folder));
    throw Port_Error(library_not_found_message(looked_in));
}

void port::Inpout32_Port::Out32(std::uint16_t port_address, std::int16_t value)
{
    const Io_Address address = route_.target(port_address);
    if (!out32_)
        load();
    // The library's own signature: a signed 16-bit address, as its Basic callers have it.
    out32_(static_cast<short>(address), value);
}

std::int16_t port::Inpout32_Port::Inp32(std::uint16_t port_address)
{
    const Io_Address address = route_.target(port_address);
    if (!out32_)
        load();
    if (!inp32_)
        throw Port_Error(no_inp32_message(path_));
    return static_cast<std::int16_t>(static_cast<unsigned short>(inp32_(static_cast<short>(address))) & 0xFFu);
}
