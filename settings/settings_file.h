// The settings file's text, the same rules on every system; the bindings only open, read and
// replace files (settings_file_linux.cpp, settings_file_win32.cpp).
//
//     ; a comment (also #)
//     [lptpanel]
//     port = 0xE010
//
// Encoding: UTF-8 with or without a byte-order mark, or UTF-16 (little or big endian) with one.
// Lines end in LF, CR LF or CR; spaces and tabs around a line, its name, its '=' and its value
// are ignored; section and key match in any letter case. The first entry of a key in the first
// [lptpanel] section counts; everything else in the file is ignored. A value must be plain:
// at most its key's length, no control character, no quote.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// Larger than any settings file a person writes, small enough to read at every start.
inline constexpr std::size_t max_file_size = 1024 * 1024;
// An address needs 6 characters; a device path of more than this is no device.
inline constexpr std::size_t max_value_length = 255;

// A key of the [lptpanel] section, and how its value is read. Its messages name it.
struct Key {
    std::string_view name;     // as in the file; matched in any letter case
    std::size_t max_length = max_value_length;  // in bytes
    std::string_view example;  // a plain value, for the advice on a quoted one
};

// The port the panel's writes go to: an I/O address, or (Linux) a device.
inline constexpr Key port_key{"port", max_value_length, "0x378"};

// What went wrong with a settings file. Reading: the first group; keeping a chosen port: the
// second (the port is used all the same).
enum class Problem_Kind {
    cannot_open,           // system_error
    is_directory,
    is_fifo,
    is_device,
    is_socket,
    not_a_file,            // anything else that is not a regular file
    too_large,
    cannot_read,           // system_error
    value_too_long,        // key, value (shortened), length
    value_control,         // key, value (shown with \xNN)
    value_quoted,          // key, value

    save_no_home,          // no file: there is no home folder
    save_cannot_make_folder,  // system_error
    save_cannot_read,      // the file there cannot be read (system_error), so it is left as it is
    save_not_a_file,       // the file there is not a regular file
    save_too_large,        // the file there is too large
    save_read_only,        // the file there is read-only (no write permission, or none for anyone)
    save_would_be_too_large,  // the saved file would be larger than max_file_size
    save_cannot_write,     // the new file beside it, or the file itself (system_error)
    save_cannot_replace,   // the rename over it (system_error)
};

// A problem and its facts; problem_text turns it into the sentence the user reads.
struct Problem {
    Problem_Kind kind;
    std::string file;
    std::string value;         // as shown: shortened, control characters as \xNN
    std::size_t length = 0;    // of the value as it stands in the file, in bytes
    std::string system_error;  // the system's own text
    Key key{};                 // whose value it is
};

// The one sentence (or two) for a problem, in English.
std::string problem_text(const Problem& problem);

// What a file's bytes say about a key.
struct Entry {
    std::optional<std::string> value;  // the key's value in UTF-8; none: the file has no entry of it
    std::optional<Problem> problem;    // the value is not plain (then no value)
};

// The entry of key in a file's bytes (file: its name, for a problem).
Entry find_entry(std::string_view bytes, const Key& key, const std::string& file);

// The bytes of the file once key's value is value: the first entry of key in the first
// [lptpanel] section gets the new value (its key, spaces and line end as they were), or the
// section gets a line for it after its last entry, or the file gets the section at its end.
// Every other byte stays; the encoding and line ends are the file's own (empty: UTF-8 and LF).
// value is plain ASCII.
std::string with_entry(std::string_view bytes, const Key& key, std::string_view value);

using Port_Entry = Entry;

inline Port_Entry find_port(std::string_view bytes, const std::string& file)
{
    return find_entry(bytes, port_key, file);
}

inline std::string with_port(std::string_view bytes, std::string_view value)
{
    return with_entry(bytes, port_key, value);
}

// with_port's bytes, as a save writes them; none where they would be larger than the program
// reads (max_file_size), which the save then refuses.
std::optional<std::string> saved_with_port(std::string_view bytes, std::string_view value);

}  // namespace settings
