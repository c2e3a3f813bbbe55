// A stand-in for the port library inpout32.dll, for the tests only. It appends one line per
// event to the file named by LPTPANEL_TEST_PORT_LOG (a Windows path):
//   "attach <path of this DLL>" when it is loaded, "Out32 <port> <value>" for each call (the
//   port unsigned, 0..65535),
//   "IsInpOutDriverOpen <result>" for each driver check.
// Which names it exports is up to the .def file it is linked with. With
// LPTPANEL_TEST_PORT_REFUSE_ATTACH set it refuses to load (its DllMain returns FALSE).
#include <windows.h>

#include <cstdio>

namespace {

HANDLE log_file = INVALID_HANDLE_VALUE;

void log_line(const char* line, int length)
{
    DWORD written = 0;
    if (log_file != INVALID_HANDLE_VALUE)
        WriteFile(log_file, line, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    if (GetEnvironmentVariableW(L"LPTPANEL_TEST_PORT_REFUSE_ATTACH", nullptr, 0) != 0)
        return FALSE;
    wchar_t log_path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LPTPANEL_TEST_PORT_LOG", log_path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    log_file = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    char module_path[MAX_PATH];
    const DWORD module_length = GetModuleFileNameA(instance, module_path, MAX_PATH);
    char line[MAX_PATH + 16];
    log_line(line, std::snprintf(line, sizeof line, "attach %.*s\n", static_cast<int>(module_length), module_path));
    return TRUE;
}

// The callee pops its 8 bytes of arguments (stdcall): a caller using another convention
// would leave the stack unbalanced after the first of many calls.
extern "C" void __stdcall logging_out32(short port_address, short value)
{
    char line[32];
    // The address as the port's: 0..65535, whatever the sign of the short it came in.
    log_line(line, std::snprintf(line, sizeof line, "Out32 %u %d\n", static_cast<unsigned>(static_cast<unsigned short>(port_address)), value));
}

extern "C" short __stdcall logging_inp32(short)
{
    return 0xFF;
}

// The driver check of libraries that reach the port through a driver: one kind of the
// library has it running, another not (no arguments, stdcall: decorated @0).
extern "C" BOOL __stdcall logging_driver_running()
{
    log_line("IsInpOutDriverOpen 1\n", 21);
    return TRUE;
}

extern "C" BOOL __stdcall logging_driver_stopped()
{
    log_line("IsInpOutDriverOpen 0\n", 21);
    return FALSE;
}
