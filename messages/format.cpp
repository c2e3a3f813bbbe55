/*
 * Fills the numbered fields in a single pass over the text, so braces that come in with an
 * argument are copied and never read as fields.
 */
#include "messages.h"

std::string messages::format(std::string_view text, std::initializer_list<std::string_view> arguments)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool field = text[at] == '{' && at + 2 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9' &&
                           text[at + 2] == '}';
        // With two arguments, {2} gives index 1 and is filled in; {3} gives 2, so its brace is
        // copied.
        const std::size_t index = field ? static_cast<std::size_t>(text[at + 1] - '1') : 0;
        if (!field || index >= arguments.size()) {
            result += text[at];
            continue;
        }
        for (const char c : arguments.begin()[index]) {
            if (c == '\0')
                result += "\\0";
            else
                result += c;
        }
        at += 2;
    }
    return result;
}
