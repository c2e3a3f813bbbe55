// Linux: the program's texts are UTF-8 inside (the catalogue is bound to UTF-8, Qt takes UTF-8),
// the C library's come in the locale's character set; each is converted once, into UTF-8 where
// it enters a message and out of it where a message reaches the terminal.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "messages.h"

namespace {

bool locale_is_utf8()
{
    const char* codeset = nl_langinfo(CODESET);
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}

// text from one character set into another; none where iconv cannot convert between them.
std::optional<std::string> converted(std::string_view text, const std::string& to, const char* from)
{
    const iconv_t conversion = iconv_open(to.c_str(), from);
    if (conversion == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    std::string input(text);
    char* in = input.data();
    std::size_t in_left = input.size();
    char buffer[256];
    bool failed = false;
    while (in_left > 0) {
        char* at = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t result = iconv(conversion, &in, &in_left, &at, &room);
        out.append(buffer, static_cast<std::size_t>(at - buffer));
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte the source set does not have, or a character that even //TRANSLIT cannot
            // put: a question mark, as gettext's conversion puts.
            out += '?';
            ++in;
            --in_left;
            failed = errno == EINVAL;
        }
        if (failed)
            break;
    }
    char* at = buffer;
    std::size_t room = sizeof buffer;
    iconv(conversion, nullptr, nullptr, &at, &room);
    out.append(buffer, static_cast<std::size_t>(at - buffer));
    iconv_close(conversion);
    return out;
}

}  // namespace

std::string messages::error_text(int error)
{
    const std::string text = std::strerror(error);
    if (text.empty())
        return messages::sentence("error {1}", std::to_string(error));
    if (locale_is_utf8())
        return shown(text);
    return shown(converted(text, "UTF-8", nl_langinfo(CODESET)).value_or(text));
}

std::string messages::for_terminal(std::string_view text)
{
    if (locale_is_utf8())
        return std::string(text);
    return converted(text, std::string(nl_langinfo(CODESET)) + "//TRANSLIT", "UTF-8").value_or(std::string(text));
}

void messages::print_error_line(std::string_view line)
{
    const std::string text = for_terminal(line);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}
