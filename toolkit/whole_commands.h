// What a message tells the user to type or look up: its commands ("sudo modprobe ppdev",
// "lptpanel --port 0xE010") and paths ("/dev/parport0", "C:\Program Files\lptpanel\inpout32.dll").
// A dialog that breaks its lines must not break one of these: a user who types what the
// dialog shows would type something else.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

struct Text_Span {
    std::size_t begin;
    std::size_t end;  // one past the last byte
};

namespace whole_commands_detail {

inline bool word_start(std::string_view text, std::size_t at)
{
    return at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n' || text[at - 1] == '(' || text[at - 1] == '"' ||
           (at >= 3 && text.substr(at - 3, 3) == "\xE2\x80\x9E");  // German opening quote
}

// A command runs to the end of its clause: a comma, a semicolon, a closing bracket or quote,
// a full stop that ends a sentence, or the end of the line.
inline std::size_t command_end(std::string_view text, std::size_t at)
{
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\n' || c == ',' || c == ';' || c == ')' || c == '"')
            return at;
        if (c == '.' && (at + 1 == text.size() || text[at + 1] == ' ' || text[at + 1] == '\n'))
            return at;
        if (text.substr(at, 3) == "\xE2\x80\x9C")  // German closing quote
            return at;
    }
    return at;
}

// A path runs to the next blank, less the punctuation of the sentence it stands in.
inline std::size_t path_end(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n')
        ++end;
    while (end > at && std::string_view(".,;:)\"").find(text[end - 1]) != std::string_view::npos)
        --end;
    if (end - at >= 3 && text.substr(end - 3, 3) == "\xE2\x80\x9C")
        end -= 3;
    return end;
}

// A Windows path may hold blanks ("C:\Program Files\..."): it runs to its file's extension
// where it names a file the program speaks of, else to the next blank.
inline std::size_t windows_path_end(std::string_view text, std::size_t at)
{
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    std::size_t best = std::string_view::npos;
    for (const std::string_view extension : {".dll", ".DLL", ".exe", ".EXE", ".ini", ".INI"}) {
        const std::size_t found = text.find(extension, at);
        if (found < line_end && found < best)
            best = found + extension.size();
    }
    return best != std::string_view::npos ? best : path_end(text, at);
}

inline bool is_path_start(std::string_view text, std::size_t at)
{
    if (text[at] == '/' || (text[at] == '~' && text.substr(at, 2) == "~/"))
        return at + 1 < text.size() && text[at + 1] != ' ';
    // A Windows drive path, C:\...
    return at + 2 < text.size() && ((text[at] >= 'A' && text[at] <= 'Z') || (text[at] >= 'a' && text[at] <= 'z')) &&
           text[at + 1] == ':' && text[at + 2] == '\\';
}

}  // namespace whole_commands_detail

// The commands and paths of text, in order, none overlapping. A command begins with one of the
// programs a message names for the user to run; a path with / or ~/ or a drive letter.
inline std::vector<Text_Span> whole_commands(std::string_view text)
{
    using namespace whole_commands_detail;
    static constexpr std::string_view programs[] = {"sudo ", "lptpanel --", "lptctl ", "lptpanel.exe --"};
    std::vector<Text_Span> spans;
    for (std::size_t at = 0; at < text.size();) {
        if (!word_start(text, at)) {
            ++at;
            continue;
        }
        std::size_t end = at;
        for (const std::string_view program : programs)
            if (text.substr(at, program.size()) == program)
                end = command_end(text, at);
        if (end == at && is_path_start(text, at))
            end = text[at + 1] == ':' ? windows_path_end(text, at) : path_end(text, at);
        if (end > at) {
            spans.push_back({at, end});
            at = end;
        } else {
            ++at;
        }
    }
    return spans;
}

}  // namespace toolkit
