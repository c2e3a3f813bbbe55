// What the user reads, in the user's language. The catalogue (po/) holds each text in English,
// as the code has it, and its translations; a text the user's language has no translation of
// stays English. A text's arguments are numbered ({1}, {2}, ...) so that a translation may put
// them in any order; no text is ever a printf format.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace messages {

// Takes the user's language from the environment (Linux: LANGUAGE, LC_ALL, LC_MESSAGES, LANG;
// Windows: the user's UI language). Called once, first thing in main.
void use_users_language();

// The language the program speaks, as use_users_language found it: the catalogue's language
// code ("de"), or "" for English, where no catalogue was found. What else the program shows
// (the toolkit's own texts) follows it, so that no window mixes two languages.
std::string language();

// The program the user reads, whose name and commands the port layer's advice gives: the
// panel unless main says otherwise, once, before any message is made.
enum class Program { lptpanel, lptctl };
void set_program(Program program);
Program program();

// The user's language's text for english, a text of the catalogue; else english itself.
const char* translated(const char* english);

// Marks a text for the catalogue where it is translated later, from a table say.
constexpr const char* marked(const char* english)
{
    return english;
}

// text with each {N} (1 to 9) replaced by the Nth argument. A brace that is not such a field
// stays as it is, as does a field without its argument. A NUL in an argument shows as \0, so
// that no message ends at one.
std::string format(std::string_view text, std::initializer_list<std::string_view> arguments);

// A value from outside (the command line, a file, the environment, a device's name) as a
// message shows it: control characters and bytes that are not UTF-8 as \xNN, so that a value
// neither moves the terminal's cursor nor breaks the message's line or encoding.
std::string shown(std::string_view value);

// The C library's text for an errno value, in UTF-8 whatever the locale's character set
// (strerror's is the locale's, or Windows's ANSI code page); the number alone where the library
// has no text.
std::string error_text(int error);

#ifndef _WIN32
// A message (UTF-8) as the terminal takes it: in the locale's character set, characters that
// it lacks replaced as gettext replaces them.
std::string for_terminal(std::string_view text);
#endif

// One message line on standard error, in the terminal's character set (Linux: the locale's;
// Windows: a console takes it whole whatever its code page, a file or pipe gets UTF-8).
void print_error_line(std::string_view line);

// translated(english) with its arguments filled in.
template <typename... Arguments>
std::string sentence(const char* english, const Arguments&... arguments)
{
    return format(translated(english), {std::string_view(arguments)...});
}

}  // namespace messages
