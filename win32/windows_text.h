// The program keeps its texts in UTF-8; Windows' W functions take UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace windows {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace windows
