"""lptpanel.exe and lptctl.exe start on every 32-bit Windows from XP SP3 on: each imports only functions that
XP SP3 has, and its headers ask for no newer Windows. A newer function (a DPI or task-dialog
call, say) must be looked up at run time with GetProcAddress, never imported."""
import os
import re
import unittest

import pe_imports

PROGRAMS = [os.environ["LPTPANEL_EXE"]] + ([os.environ["LPTCTL_EXE"]] if os.environ.get("LPTCTL_EXE") else [])
OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")

# Every function the program may import, with the first Windows version that has it (client
# versions; "2000" means the classic Win32 API, which XP has in full). A function added here
# must be in Windows XP SP3; anything newer is looked up at run time instead.
ALLOWED_IMPORTS = {
    "kernel32.dll": {
        # The two-column text dialog's layout, and its text copied (Ctrl+C).
        "MulDiv": "2000", "GlobalAlloc": "2000", "GlobalFree": "2000", "GlobalLock": "2000", "GlobalUnlock": "2000",
        "CloseHandle": "2000", "CompareStringW": "2000", "CreateFileW": "2000", "CreateSemaphoreW": "2000", "DeleteCriticalSection": "2000",
        "EnterCriticalSection": "2000", "ExitProcess": "2000", "FindResourceW": "2000", "FormatMessageW": "2000", "FreeLibrary": "2000",
        "GetCurrentThreadId": "2000", "GetFileAttributesW": "2000", "GetFileSizeEx": "2000",
        "GetFileType": "2000", "GetLastError": "2000", "GetLocaleInfoW": "2000",
        "GetModuleFileNameW": "2000", "GetModuleHandleA": "2000", "GetModuleHandleW": "2000",
        "GetPrivateProfileStringW": "2000", "GetProcAddress": "2000", "GetStartupInfoW": "2000", "GetStdHandle": "2000",
        "GetSystemDirectoryW": "2000", "GetTimeZoneInformation": "2000", "GetSystemWow64DirectoryW": "XP", "GetUserDefaultUILanguage": "2000", "InitializeCriticalSection": "2000",
        "IsDBCSLeadByteEx": "2000", "LeaveCriticalSection": "2000", "LoadLibraryA": "2000",
        "LoadLibraryExW": "2000", "LoadLibraryW": "2000", "LoadResource": "2000", "LocalFree": "2000",
        "LockResource": "2000", "MultiByteToWideChar": "2000",
        "ReleaseSemaphore": "2000", "SetDllDirectoryW": "XP SP1", "SetErrorMode": "2000",
        "SetLastError": "2000", "SetUnhandledExceptionFilter": "2000", "SizeofResource": "2000", "Sleep": "2000", "TlsAlloc": "2000",
        "TlsFree": "2000", "TlsGetValue": "2000", "TlsSetValue": "2000", "VirtualProtect": "2000",
        "VirtualQuery": "2000", "WaitForSingleObject": "2000", "WideCharToMultiByte": "2000",
        "ReadFile": "2000", "WriteFile": "2000",
        # lptctl.exe, a console program.
        "GetCommandLineW": "2000", "GetStartupInfoA": "2000",
        "GetConsoleOutputCP": "2000", "SetConsoleCtrlHandler": "2000", "SetConsoleOutputCP": "2000",
        # The service for scripts: the sender's session.
        "ProcessIdToSessionId": "2000",
        "GetConsoleMode": "2000", "WriteConsoleW": "2000",
        # winpthread, linked in where GCC's own win32 thread model would need Vista (Debian 13).
        **{name: "2000" for name in (
            "CreateEventA CreateSemaphoreA DuplicateHandle FormatMessageA GetCurrentProcess GetCurrentProcessId "
            "GetCurrentThread GetHandleInformation GetProcessAffinityMask GetSystemTimeAsFileTime GetThreadContext "
            "GetThreadPriority GetTickCount IsDebuggerPresent OpenProcess OutputDebugStringA "
            "QueryPerformanceCounter QueryPerformanceFrequency RaiseException ResetEvent ResumeThread SetEvent "
            "SetProcessAffinityMask SetThreadContext SetThreadPriority SuspendThread TryEnterCriticalSection "
            "WaitForMultipleObjects").split()},
        # winpthread's clocks (clock_gettime and clock_settime), which Debian 13's lptctl.exe takes in.
        **{name: "2000" for name in (
            "FileTimeToSystemTime GetProcessTimes GetSystemTimeAdjustment GetThreadTimes SetSystemTime").split()},
    },
    "user32.dll": {
        # The two-column text dialog (--help, a command line it cannot take).
        "DialogBoxIndirectParamW": "2000", "EndDialog": "2000", "FillRect": "2000", "GetSysColorBrush": "2000",
        "SetWindowTextW": "2000", "GetParent": "2000", "MessageBeep": "2000", "OpenClipboard": "2000",
        "EmptyClipboard": "2000", "SetClipboardData": "2000", "CloseClipboard": "2000",
        "AdjustWindowRectEx": "2000", "CallWindowProcW": "2000", "CreateWindowExW": "2000", "DefWindowProcW": "2000",
        "DestroyWindow": "2000", "DispatchMessageW": "2000", "DrawFocusRect": "2000", "GetClientRect": "2000", "GetActiveWindow": "2000", "GetDC": "2000",
        "GetFocus": "2000", "GetKeyState": "2000", "GetMessageW": "2000", "GetPropW": "2000", "GetSystemMetrics": "2000",
        "GetWindowLongW": "2000", "GetWindowTextW": "2000", "IsChild": "2000", "IsDialogMessageW": "2000",
        "IsWindow": "2000", "LoadCursorW": "2000", "LoadIconW": "2000", "LoadImageW": "2000",
        "MessageBoxW": "2000", "NotifyWinEvent": "2000", "PeekMessageW": "2000", "PostMessageW": "2000", "PostQuitMessage": "2000",
        "RegisterClassExW": "2000", "ReleaseDC": "2000", "RemovePropW": "2000", "SendMessageW": "2000",
        "SetFocus": "2000", "SetPropW": "2000", "SetWindowLongW": "2000", "SetWindowPos": "2000", "ShowWindow": "2000", "SystemParametersInfoW": "2000",
        "TranslateMessage": "2000", "UpdateWindow": "2000",
        # The service for scripts: its window, the sender's, the answer.
        "FindWindowExW": "2000", "GetWindowThreadProcessId": "2000", "SendMessageTimeoutW": "2000",
    },
    "gdi32.dll": {
        # The dialog's line height, and the box's own drawing read back for the high-contrast edge.
        "GetPixel": "2000", "GetTextMetricsW": "2000",
        # The font the controls have, against the message font after a change of settings.
        "GetObjectW": "2000",
        "CreateFontIndirectW": "2000", "DeleteObject": "2000", "GetDeviceCaps": "2000", "GetStockObject": "2000",
        "GetTextExtentPoint32W": "2000", "SelectObject": "2000",
    },
    # The common controls: InitCommonControlsEx from version 4.70; the subclass helpers by name
    # from version 6, which XP has and the manifest asks for.
    "comctl32.dll": {
        "InitCommonControlsEx": "2000", "SetWindowSubclass": "XP", "DefSubclassProc": "XP",
        "RemoveWindowSubclass": "XP",
    },
    # lptctl.exe: its arguments as UTF-16, the registry's list of parallel ports.
    "shell32.dll": {"CommandLineToArgvW": "2000"},
    "winmm.dll": {"timeBeginPeriod": "2000", "timeEndPeriod": "2000"},
    "advapi32.dll": {"RegOpenKeyExW": "2000", "RegEnumValueW": "2000", "RegCloseKey": "2000", "RegQueryValueExW": "2000",
                     # The service for scripts: the sender's user, from its process's token.
                     "OpenProcessToken": "2000", "GetTokenInformation": "2000", "EqualSid": "2000"},
    # Active Accessibility, part of Windows since 2000.
    "oleacc.dll": {
        "LresultFromObject": "2000", "CreateStdAccessibleObject": "2000", "AccessibleObjectFromWindow": "2000",
    },
    "ole32.dll": {"CoInitialize": "2000", "CoInitializeEx": "2000", "CoUninitialize": "2000"},
    # The devices and their I/O resources (SetupAPI, with the configuration manager's functions).
    "setupapi.dll": {name: "2000" for name in (
        "SetupDiGetClassDevsW SetupDiEnumDeviceInfo SetupDiGetDeviceRegistryPropertyW SetupDiDestroyDeviceInfoList "
        "SetupDiOpenDevRegKey "
        "CM_Get_First_Log_Conf CM_Get_Next_Res_Des CM_Get_Res_Des_Data CM_Get_Res_Des_Data_Size "
        "CM_Free_Res_Des_Handle CM_Free_Log_Conf_Handle").split()},
    "oleaut32.dll": {"SysAllocString": "2000", "SysFreeString": "2000", "VariantInit": "2000",
                     "VariantClear": "2000"},
    # XP's C runtime (msvcrt.dll 7.0), which MinGW-w64 links against.
    "msvcrt.dll": {name: "2000" for name in (
        "__argc __wargv __mb_cur_max __p__commode __p__fmode __p__wcmdln __set_app_type __setusermatherr __wgetmainargs "
        "__winitenv _amsg_exit _cexit _errno _initterm _iob _onexit abort atoi calloc exit fprintf fputc fputs "
        "free fwrite localeconv malloc memchr memcmp memcpy memmove memset realloc setlocale signal strchr "
        "strcmp strerror strlen strncmp vfprintf wcslen _read _close "
        "_beginthreadex _endthreadex _setjmp3 _strdup _vsnprintf getenv longjmp printf strtoul _wcsicmp towupper "
        "__getmainargs __initenv __p__acmdln fflush wcsncmp").split()},
}


class Windows_Versions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = {os.path.basename(program): pe_imports.headers(OBJDUMP, program) for program in PROGRAMS}

    def test_every_import_is_in_windows_xp_sp3(self):
        for program, headers in self.headers.items():
            with self.subTest(program):
                found = pe_imports.parse(headers)
                self.assertIn("LoadLibraryExW", found.get("kernel32.dll", []), "the import table was read")
                newer = sorted(f"{dll}!{name}" for dll, names in found.items() for name in names
                               if name not in ALLOWED_IMPORTS.get(dll, {}))
                self.assertEqual(newer, [], "imports not in the allowlist (is each in Windows XP SP3?)")

    def test_headers_ask_for_no_newer_windows(self):
        for program, headers in self.headers.items():
            with self.subTest(program):
                fields = dict(re.findall(r"^(Major\w+|Minor\w+)\s+(\S+)", headers, re.MULTILINE))
                subsystem = (int(fields["MajorSubsystemVersion"]), int(fields["MinorSubsystemVersion"]))
                system = (int(fields["MajorOSystemVersion"]), int(fields["MinorOSystemVersion"]))
                self.assertEqual(subsystem, (4, 0), "subsystem version 4.0: every Windows loads it")
                self.assertLessEqual(system, (5, 1), "Windows XP is 5.1")


# objdump -p's import table as binutils 2.40 (Debian 12) and 2.44 (Debian 13) print it.
_TABLE_HEAD = """The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
                 Table   Stamp     Chain    Name      Thunk
 00048000\t00048078 00000000 00000000 00048c5c 00048288

\tDLL Name: KERNEL32.dll
"""
LAYOUTS = {
    "2.40": "\tvma:  Hint/Ord Member-Name Bound-To\n\t444d0\t  136  CloseHandle\n\t444de\t  240  Sleep\n",
    "2.44": "\tvma:     Ordinal  Hint  Member-Name  Bound-To\n\t000482a4  <none>  008f  CloseHandle\n"
            "\t000482a8  <none>  0a3e  Sleep\n",
}
_TABLE_TAIL = "\n 00048064\t00000000 00000000 00000000 00000000 00000000\n\n\nPE File Base Relocations\n"


class Import_Table_Reader(unittest.TestCase):
    def test_both_layouts_and_no_empty_table(self):
        for version, entries in LAYOUTS.items():
            with self.subTest(binutils=version):
                self.assertEqual(pe_imports.parse(_TABLE_HEAD + entries + _TABLE_TAIL),
                                 {"kernel32.dll": ["CloseHandle", "Sleep"]})
        unknown = "\tvma:  Name  Hint\n\t000482a4  CloseHandle  (0x8f)\n"
        for what, text in [("no table", "PE File Base Relocations\n"),
                           ("a DLL without entries", _TABLE_HEAD + _TABLE_TAIL),
                           ("an unknown layout", _TABLE_HEAD + unknown + _TABLE_TAIL)]:
            with self.subTest(what):
                with self.assertRaises(ValueError):
                    pe_imports.parse(text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
