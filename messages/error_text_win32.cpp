// Windows: the C runtime's texts are in the ANSI code page; the program's are UTF-8.
#include <windows.h>

#include <cstring>
#include <string>

#include "messages.h"

// Goes from the ANSI code page through UTF-16 to UTF-8, as these Windows calls convert only to or
// from UTF-16.
std::string messages::error_text(int error)
{
    const char* text = std::strerror(error);
    if (!text || !*text)
        return sentence("error {1}", std::to_string(error));
    const int length = static_cast<int>(std::strlen(text));
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), length)));
    // Three bytes a unit is room enough: a single UTF-16 unit needs at most 3, a surrogate pair 4
    // for its two; the resize then cuts to the bytes written.
    std::string utf8(wide.size() * 3, '\0');
    utf8.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                             utf8.data(), static_cast<int>(utf8.size()), nullptr,
                                                             nullptr)));
    return shown(utf8);
}
