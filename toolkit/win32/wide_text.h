// UTF-8, as the program keeps its texts, to the UTF-16 that Windows' W functions take.
#pragma once

#include <windows.h>

#include <string>

namespace toolkit::win32 {

inline std::wstring to_wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

}  // namespace toolkit::win32
