// A stand-in for the port library inpout32.dll, for the tests only. It appends one line per
// event to the file named by LPTPANEL_TEST_PORT_LOG (a Windows path):
//   "attach <path of this DLL>" when it is loaded, "Out32 <port> <value>" for each call (the
//   port unsigned, 0..65535),
//   "IsInpOutDriverOpen <result>" for each driver check, "Inp32 <port> <value>" for each read.
// A read gives what this process last wrote to that port, else the port's byte in
// LPTPANEL_TEST_PORT_INPUT ("889=120 890=4": port=value, decimal), else 255 (a port that
// nothing drives reads high).
// Which names it exports is up to the .def file it is linked with. With
// LPTPANEL_TEST_PORT_REFUSE_ATTACH set it refuses to load (its DllMain returns FALSE).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

HANDLE log_file = INVALID_HANDLE_VALUE;

// The byte last written to each port, plus one: 0 where none was.
unsigned short last_written[65536];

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
    last_written[static_cast<unsigned short>(port_address)] = static_cast<unsigned short>((value & 0xFF) + 1);
    char line[32];
    // The address as the port's: 0..65535, whatever the sign of the short it came in.
    log_line(line, std::snprintf(line, sizeof line, "Out32 %u %d\n", static_cast<unsigned>(static_cast<unsigned short>(port_address)), value));
}

// The byte the environment gives port, else 255.
short given_input(unsigned port)
{
    wchar_t text[256];
    const DWORD length = GetEnvironmentVariableW(L"LPTPANEL_TEST_PORT_INPUT", text, 256);
    if (length == 0 || length >= 256)
        return 0xFF;
    for (wchar_t* item = text; *item;) {
        wchar_t* end = nullptr;
        const unsigned long address = std::wcstoul(item, &end, 10);
        if (end == item || *end != L'=')
            break;
        const unsigned long value = std::wcstoul(end + 1, &end, 10);
        if (address == port)
            return static_cast<short>(value & 0xFF);
        while (*end == L' ')
            ++end;
        item = end;
    }
    return 0xFF;
}

// inpout32's read: the byte in the low 8 bits. stdcall, 4 bytes of arguments.
extern "C" short __stdcall logging_inp32(short port_address)
{
    const unsigned port = static_cast<unsigned short>(port_address);
    const short value = last_written[port] ? static_cast<short>(last_written[port] - 1) : given_input(port);
    char line[32];
    log_line(line, std::snprintf(line, sizeof line, "Inp32 %u %d\n", port, value));
    return value;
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
