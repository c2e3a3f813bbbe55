// Windows: Debian's MinGW has no gettext, so each language's compiled catalogue (msgfmt's .mo of
// po/LL.po) is built into the program as the resource CATALOGUE_LL (RCDATA), and the user's
// UI language picks one.
#include <windows.h>

#include <string>

#include "messages.h"
#include "mo_catalogue.h"

namespace {

struct Chosen_Catalogue {
    messages::Mo_Catalogue catalogue;
    std::string language;
};

Chosen_Catalogue users_catalogue()
{
    // The two-letter code of the user's UI language (GetUserDefaultUILanguage: Windows 2000 on).
    wchar_t code[9] = {};
    const LCID ui_language = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (GetLocaleInfoW(ui_language, LOCALE_SISO639LANGNAME, code, 9) == 0)
        return {{nullptr, 0}, {}};
    std::wstring name = L"CATALOGUE_";
    for (const wchar_t* c = code; *c; ++c)
        name += *c >= L'a' && *c <= L'z' ? static_cast<wchar_t>(*c - L'a' + L'A') : *c;
    const HRSRC found = FindResourceW(nullptr, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
    const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return {{nullptr, 0}, {}};
    std::string language;
    for (const wchar_t* c = code; *c; ++c)
        language += static_cast<char>(*c);
    return {{bytes, SizeofResource(nullptr, found)}, language};
}

const Chosen_Catalogue& chosen()
{
    static const Chosen_Catalogue catalogue = users_catalogue();
    return catalogue;
}

const messages::Mo_Catalogue& catalogue()
{
    return chosen().catalogue;
}

}  // namespace

void messages::use_users_language()
{
    catalogue();
}

std::string messages::language()
{
    return chosen().language;
}

const char* messages::translated(const char* english)
{
    const char* translation = catalogue().find(english);
    return translation ? translation : english;
}
