// Linux: glibc's gettext, with the catalogue installed under LPTPANEL_LOCALEDIR
// (/usr/share/locale for the package; the build's own folder for a build that is not installed).
#include <libintl.h>

#include <clocale>
#include <string>

#include "messages.h"

namespace {

constexpr const char* domain = "lptpanel";

}  // namespace

void messages::use_users_language()
{
    std::setlocale(LC_ALL, "");
}

std::string messages::language()
{
    // gettext's own choice (the C locale ignores LANGUAGE; otherwise LANGUAGE's list, then the
    // locale), read from the header of the catalogue it found.
    const char* no_text = "";
    const std::string header = translated(no_text);
    const std::string field = "\nLanguage: ";
    const auto at = ("\n" + header).find(field);
    if (at == std::string::npos)
        return {};
    const auto begin = at + field.size() - 1;
    return header.substr(begin, header.find('\n', begin) - begin);
}

const char* messages::translated(const char* english)
{
    // Texts are UTF-8 whatever the locale's character set, as the toolkit and the terminal take them.
    static const bool bound = bindtextdomain(domain, LPTPANEL_LOCALEDIR) && bind_textdomain_codeset(domain, "UTF-8");
    return bound ? dgettext(domain, english) : english;
}
