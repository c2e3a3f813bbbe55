// Windows: a console is written in UTF-16, so that its code page (the user's OEM one, or a raster
// font's on XP) cannot garble a message; a file or a pipe gets the program's UTF-8 as it stands.
#include <windows.h>

#include <cstdio>
#include <string>

#include "messages.h"

namespace {

bool wrote_to_console(HANDLE console, std::string_view line)
{
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || GetFileType(console) != FILE_TYPE_CHAR ||
        !GetConsoleMode(console, &mode))
        return false;
    const int length = static_cast<int>(line.size());
    std::wstring wide(line.size(), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, line.data(), length, wide.data(), length)));
    // Failed, nothing was written: the stream's way then. A part written is not written twice.
    DWORD written = 0;
    return WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != FALSE;
}

}  // namespace

void messages::print_error_line(std::string_view line)
{
    std::fflush(stderr);
    if (wrote_to_console(GetStdHandle(STD_ERROR_HANDLE), line))
        return;
    const std::string text(line);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}
