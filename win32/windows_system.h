// What the Windows program's parts (entry, port library, toolkit) ask of the system alike:
// an error code's text, the program's and the system's folders, and functions that only newer
// Windows versions have, looked up at run time so that the program still starts on XP SP3.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace windows {

// Windows's text for an error code, with its number: "Access is denied (error 5)"; the number
// alone where Windows has no text for it: "error 433".
std::string system_message(unsigned long error);

// The folder of lptpanel.exe; empty where Windows does not give it (error in GetLastError).
std::wstring program_folder();

// The same, where the program cannot go on without it (its settings file and port library are
// there): where Windows does not give it, throws std::runtime_error with the message that says
// so ("Headline\n\nDetail").
std::wstring required_program_folder();

// The system folder, SysWOW64 for a 32-bit program on 64-bit Windows; empty where Windows
// does not give it.
std::wstring system_folder();

// A DLL from the real system folder (never the current folder or PATH); null where it is not there.
HMODULE load_system_library(const wchar_t* name);

// The first of names that module exports, as a Function; nullptr if it exports none of them
// (or module is null).
template <typename Function>
Function find_export(HMODULE module, std::initializer_list<const char*> names)
{
    if (!module)
        return nullptr;
    for (const char* name : names) {
        if (FARPROC address = GetProcAddress(module, name))
            return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    }
    return nullptr;
}

// A function of a DLL the program is linked to already (kernel32, user32), which older Windows
// versions lack; nullptr there.
template <typename Function>
Function newer_function(const wchar_t* module_name, const char* name)
{
    return find_export<Function>(GetModuleHandleW(module_name), {name});
}

// Takes the current folder out of the DLL search for everything loaded later: anyone may have
// planted a DLL there.
void keep_current_folder_out_of_dll_search();

// The program's arguments after its own name, in UTF-8.
std::vector<std::string> command_line_arguments();

// text on standard error, where the program has one (a GUI program started from a console
// with its error output redirected, say); else nowhere.
void write_standard_error(const std::string& text);

}  // namespace windows
