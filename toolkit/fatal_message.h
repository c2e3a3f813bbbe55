// How a message that ends the program is shown. A message is "Headline\n\nDetail": a short
// headline, a blank line, then the detail (which may hold more lines). A message with no
// blank line is all detail. The message box shows the headline as its main text and the
// detail under it; standard error gets one line.
#pragma once

#include <string>

namespace toolkit {

struct Fatal_Message {
    std::string headline;  // empty: the message has none
    std::string detail;
};

inline Fatal_Message split_fatal_message(const std::string& message)
{
    const auto blank_line = message.find("\n\n");
    if (blank_line == std::string::npos)
        return {{}, message};
    auto detail_start = blank_line + 2;
    while (detail_start < message.size() && message[detail_start] == '\n')
        ++detail_start;
    return {message.substr(0, blank_line), message.substr(detail_start)};
}

// Line breaks (and the blanks around them) become one space; no break is left at either end.
inline std::string fold_lines(const std::string& text)
{
    std::string folded;
    bool pending_space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            while (!folded.empty() && (folded.back() == ' ' || folded.back() == '\t'))
                folded.pop_back();
            pending_space = !folded.empty();
            continue;
        }
        if (pending_space) {
            if (c == ' ' || c == '\t')
                continue;
            folded += ' ';
            pending_space = false;
        }
        folded += c;
    }
    return folded;
}

// "lptpanel: <headline>: <detail>" (or "lptpanel: <detail>"), with a line break at the end only.
inline std::string standard_error_line(const std::string& message)
{
    const Fatal_Message parts = split_fatal_message(message);
    const std::string headline = fold_lines(parts.headline);
    const std::string detail = fold_lines(parts.detail);
    std::string line = "lptpanel: " + headline;
    if (!headline.empty() && !detail.empty())
        line += ": ";
    return line + detail + "\n";
}

}  // namespace toolkit
