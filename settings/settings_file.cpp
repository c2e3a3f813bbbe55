/*
 * Finds a key's entry in the raw bytes of a settings file, puts a new value into those bytes, and
 * words the problems met on the way. Reading and saving share one scan: layout_of sets the
 * byte-order mark apart, UTF-16 is turned into 16-bit units, and places_of reports where the entry
 * and its section lie, in code units. entry_of then converts just the value to UTF-8 and checks
 * it, while replaced turns the offsets back into byte positions and copies the rest of the file
 * unconverted. Nothing is kept between calls, and no file is opened here.
 */
#include "settings/settings_file.h"

#include "messages/messages.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace settings {

namespace {

enum class Encoding { utf8, utf16le, utf16be };

struct Layout {
    Encoding encoding = Encoding::utf8;
    std::size_t prefix = 0;  // the byte-order mark's bytes
};

Layout layout_of(std::string_view bytes)
{
    // substr stops at the end of bytes, so an empty or one-byte file compares unequal to a mark
    // and is not read past its end.
    const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF"))
        return {Encoding::utf8, 3};
    if (starts("\xFF\xFE"))
        return {Encoding::utf16le, 2};
    if (starts("\xFE\xFF"))
        return {Encoding::utf16be, 2};
    // Without a mark the bytes count as UTF-8. UTF-16 without one therefore keeps its zero bytes,
    // and its section and key names do not match.
    return {};
}

// The file's text as code units: bytes for UTF-8, 16-bit units for UTF-16 (an odd last byte
// is no unit).
std::u16string utf16_units(std::string_view bytes, Encoding encoding)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        // Through unsigned char, since a negative char would spread its sign bits over the other
        // byte when the two are joined. Bytes 0x70 0x00 give 0x0070 ('p') in little endian, 0x7000
        // in big endian.
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        units.push_back(static_cast<char16_t>(encoding == Encoding::utf16le ? first | second << 8 : first << 8 | second));
    }
    return units;
}

// The lead byte tells the length, and each byte after it carries six bits: U+20AC becomes 0xE2
// 0x82 0xAC. code must not be a surrogate; to_utf8 replaces lone ones before they get here.
void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The bytes are copied without a check that they are valid UTF-8. The overload lets entry_of be
// one template for both kinds of unit.
std::string to_utf8(std::string_view units)
{
    return std::string(units);
}

// A lone surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view units)
{
    std::string out;
    for (std::size_t at = 0; at < units.size(); ++at) {
        const char16_t unit = units[at];
        if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
            units[at + 1] < 0xE000) {
            // Each half carries ten bits above 0x10000: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600. The second half is then stepped over, or it would be taken for a
            // lone one.
            append_utf8(out, 0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) + (units[at + 1] - 0xDC00u));
            ++at;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

template <typename Unit>
bool is_blank(Unit unit)
{
    return unit == ' ' || unit == '\t';
}

// The result is a view into the same text, even where it ends up empty. places_of relies on that
// when it works out an offset from the view's pointer.
template <typename Unit>
std::basic_string_view<Unit> trimmed(std::basic_string_view<Unit> text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII letters in any case; nothing else folds.
template <typename Unit>
bool names(std::basic_string_view<Unit> text, std::string_view name)
{
    if (text.size() != name.size())
        return false;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // The unit keeps its full width, so a UTF-16 unit such as 0x0170 cannot pass for 'p'
        // (0x70) by its low byte. Only text is folded: name has to be in lower case already.
        auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(text[at]));
        if (unit >= 'A' && unit <= 'Z')
            unit += 'a' - 'A';
        if (unit != static_cast<unsigned char>(name[at]))
            return false;
    }
    return true;
}

// Where a key's entry is in a file's text, and where one would go; offsets in code units.
struct Places {
    bool has_entry = false;
    // Both count only where has_entry is set. They are equal for an empty value, and a new value
    // then goes in at that point.
    std::size_t value_begin = 0, value_end = 0;  // the entry's value, trimmed
    bool has_section = false;
    std::size_t after_entries = 0;  // the end of the section's last entry line (or header), before its line end
    std::size_t line_end_size = 0;  // of that line's end: 0 at the end of the file
    std::size_t first_line_end = 0, first_line_end_size = 0;  // the file's first line end, if any
};

// One pass over all lines, with offsets counted from the start of text, after any byte-order mark.
// For "[lptpanel]\nport = 5\n" the value is 18 to 19, after_entries is 19 with a line end of 1,
// and the first line end is at 10.
template <typename Unit>
Places places_of(std::basic_string_view<Unit> text, std::string_view key)
{
    Places places;
    bool in_section = false;   // in the first [lptpanel] section
    bool section_done = false;  // past it
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        std::size_t end_size = end == text.size() ? 0 : 1;
        // CR LF has to count as one line end of two units: taken as CR alone, an entry added after
        // this line would land between the CR and the LF.
        if (end_size && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            end_size = 2;
        // Noted before blank lines and comments are skipped, so that a file of nothing but
        // comments still tells which line end added lines get.
        if (end_size && !places.first_line_end_size) {
            places.first_line_end = end;
            places.first_line_end_size = end_size;
        }
        const auto line = text.substr(start, end - start);
        const auto content = trimmed(line);
        const std::size_t next = end + end_size;
        // Skipped before after_entries can move, so a new entry goes above the comments and blank
        // lines that close the section, not below them.
        if (content.empty() || content.front() == ';' || content.front() == '#') {
            start = next;
            continue;
        }
        // What follows the ']' is ignored, so "[lptpanel] x" is still the header. A line with '['
        // but no ']' is no header and is treated like the other lines of its section.
        if (content.front() == '[' && content.find(']') != content.npos) {
            // Any header ends the section, even a second [lptpanel]: section_done is set before
            // the name is compared, so that one is not entered.
            if (in_section) {
                in_section = false;
                section_done = true;
            }
            if (!section_done && names(trimmed(content.substr(1, content.find(']') - 1)), "lptpanel")) {
                in_section = true;
                places.has_section = true;
                // The header stands in for the last entry until one comes, so a section without
                // entries gets its new line right below the header.
                places.after_entries = end;
                places.line_end_size = end_size;
            }
            start = next;
            continue;
        }
        if (in_section) {
            // Every line that gets here moves the place for a new entry, whether it is another
            // key's or has no '=' at all.
            places.after_entries = end;
            places.line_end_size = end_size;
            const std::size_t equals = line.find('=');
            // The first entry wins, as has_entry blocks later ones. The line is split at its first
            // '=', so "port = a=b" has the value "a=b".
            if (!places.has_entry && equals != line.npos && names(trimmed(line.substr(0, equals)), key)) {
                places.has_entry = true;
                const auto value = trimmed(line.substr(equals + 1));
                // An empty value is placed right after the '=', before any blanks that end the
                // line: "port =  " becomes "port =0x378  ". Otherwise the trimmed view's pointer
                // gives the offset.
                places.value_begin = value.empty() ? start + equals + 1 : static_cast<std::size_t>(value.data() - text.data());
                places.value_end = places.value_begin + value.size();
            }
        }
        start = next;
    }
    return places;
}

// Up to shown_length characters of a value, as messages show values, "..." where cut.
constexpr std::size_t shown_length = 32;

// Counts UTF-8 characters by the bytes that are not continuation bytes and cuts just before the
// 33rd, so no character is split. A value of 32 characters is shown whole; one of 33 is shown as
// its first 32 and "...".
std::string shown(std::string_view value)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const bool continuation = (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80;
        if (!continuation && characters++ == shown_length)
            return messages::shown(value.substr(0, at)) + "...";
    }
    return messages::shown(value);
}

// The length is checked first, so a value both too long and quoted is reported as too long. It is
// counted in UTF-8 bytes: 200 UTF-16 units that take two bytes each make 400, over a limit of 255.
// An empty value passes.
std::optional<Problem> value_problem(const std::string& value, const Key& key, const std::string& file)
{
    const auto refused = [&](Problem_Kind kind) { return Problem{kind, file, shown(value), value.size(), {}, key}; };
    if (value.size() > key.max_length)
        return refused(Problem_Kind::value_too_long);
    for (const char character : value) {
        // As a plain char, a byte from 0x80 on could be negative and so below 0x20, and UTF-8 text
        // beyond ASCII would be refused as control characters.
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == 0x7F)
            return refused(Problem_Kind::value_control);
    }
    if (value.find_first_of("\"'") != value.npos)
        return refused(Problem_Kind::value_quoted);
    return std::nullopt;
}

template <typename Unit>
Entry entry_of(std::basic_string_view<Unit> text, const Key& key, const std::string& file)
{
    const Places places = places_of(text, key.name);
    // Neither value nor problem is set, which makes read_setting go on to the next file. An entry
    // with an empty value is different: it returns an empty string and ends that search.
    if (!places.has_entry)
        return {};
    std::string value = to_utf8(text.substr(places.value_begin, places.value_end - places.value_begin));
    if (auto problem = value_problem(value, key, file))
        return {std::nullopt, std::move(problem)};
    return {std::move(value), std::nullopt};
}

// ASCII text in the file's encoding.
std::string encoded(std::string_view ascii, Encoding encoding)
{
    if (encoding == Encoding::utf8)
        return std::string(ascii);
    std::string out;
    for (const char character : ascii) {
        if (encoding == Encoding::utf16le) {
            out += character;
            out += '\0';
        } else {
            out += '\0';
            out += character;
        }
    }
    return out;
}

// text must be what follows the mark in bytes, unit for unit, since offsets found in text are used
// to cut bytes. The three branches: an entry to change, a section to add a line to, or no section
// yet.
template <typename Unit>
std::string replaced(std::string_view bytes, const Layout& layout, std::basic_string_view<Unit> text,
                     const Key& key, std::string_view value)
{
    const Places places = places_of(text, key.name);
    const std::size_t unit_size = sizeof(Unit);
    // From code units to bytes: in a UTF-16 file, offset 18 is byte 2 + 18 * 2 = 38.
    const auto at = [&](std::size_t offset) { return layout.prefix + offset * unit_size; };
    // The file's own line end is copied as bytes, so it is in the right encoding already; LF is
    // encoded only for a file without a line end.
    const std::string line_end = places.first_line_end_size
                                     ? std::string(bytes.substr(at(places.first_line_end), places.first_line_end_size * unit_size))
                                     : encoded("\n", layout.encoding);
    const std::string entry_line = encoded(std::string(key.name) + "=" + std::string(value), layout.encoding);
    std::string out;
    if (places.has_entry) {
        out = bytes.substr(0, at(places.value_begin));
        out += encoded(value, layout.encoding);
        out += bytes.substr(at(places.value_end));
    } else if (places.has_section) {
        const std::size_t insert = at(places.after_entries);
        out = bytes.substr(0, insert);
        if (places.line_end_size) {
            // After the entry's own line end.
            const std::size_t after = insert + places.line_end_size * unit_size;
            out += bytes.substr(insert, after - insert);
            out += entry_line + line_end;
            out += bytes.substr(after);
        } else {
            // The section's last line ends the file without a line end, so it is given one first,
            // and the new line ends the file the same way: "[lptpanel]" becomes
            // "[lptpanel]\nport=0x378". What may follow is a UTF-16 file's odd last byte.
            out += line_end + entry_line;
            out += bytes.substr(insert);
        }
    } else {
        // An odd last byte of a UTF-16 file stays the last.
        const std::size_t end = at(text.size());
        out = bytes.substr(0, end);
        const bool ends_line = !text.empty() && (text.back() == '\n' || text.back() == '\r');
        // An unfinished last line is ended, then a blank line sets the new section apart: both
        // "a=1" and "a=1\n" continue as "a=1\n\n[lptpanel]\n". An empty text gets no blank line.
        if (!text.empty())
            out += (ends_line ? std::string() : line_end) + line_end;
        out += encoded("[lptpanel]", layout.encoding) + line_end + entry_line + line_end;
        out += bytes.substr(end);
    }
    return out;
}

}  // namespace

Entry find_entry(std::string_view bytes, const Key& key, const std::string& file)
{
    const Layout layout = layout_of(bytes);
    // With the mark left in, the first line would begin with it, and a [lptpanel] header there
    // would not be recognised.
    const std::string_view text = bytes.substr(layout.prefix);
    if (layout.encoding == Encoding::utf8)
        return entry_of(text, key, file);
    // units owns what the view passed on points to and has to live until entry_of returns; the
    // Entry holds its own copy of the value.
    const std::u16string units = utf16_units(text, layout.encoding);
    return entry_of(std::u16string_view(units), key, file);
}

std::string with_entry(std::string_view bytes, const Key& key, std::string_view value)
{
    const Layout layout = layout_of(bytes);
    const std::string_view text = bytes.substr(layout.prefix);
    if (layout.encoding == Encoding::utf8)
        return replaced(bytes, layout, text, key, value);
    const std::u16string units = utf16_units(text, layout.encoding);
    return replaced(bytes, layout, std::u16string_view(units), key, value);
}

std::optional<std::string> saved_with_port(std::string_view bytes, std::string_view value)
{
    std::string saved = with_port(bytes, value);
    // Exactly max_file_size is still accepted, matching a reader that refuses only larger files. A
    // file at the limit whose value grows from five to six characters is one byte over and gives
    // none.
    if (saved.size() > max_file_size)
        return std::nullopt;
    return saved;
}

// The {n} in a sentence stand for the arguments after it by number, and one may come up more than
// once, as the key's {2} does. system_error goes in as the caller stored it.
std::string problem_text(const Problem& problem)
{
    using messages::sentence;
    // The file name is made fit to show here, but problem.value is not: value_problem has already
    // put it through shown.
    const std::string file = messages::shown(problem.file);
    const std::string_view key = problem.key.name;
    const std::string size_limit = std::to_string(max_file_size / 1024);
    switch (problem.kind) {
    case Problem_Kind::cannot_open:
    case Problem_Kind::cannot_read:
        return sentence("Cannot read {1}: {2}", file, problem.system_error);
    case Problem_Kind::is_directory:
        return sentence("Cannot read {1}: it is a folder, not a settings file.", file);
    case Problem_Kind::is_fifo:
        return sentence("Cannot read {1}: it is a named pipe (FIFO), not a settings file.", file);
    case Problem_Kind::is_device:
        return sentence("Cannot read {1}: it is a device, not a settings file.", file);
    case Problem_Kind::is_socket:
        return sentence("Cannot read {1}: it is a socket, not a settings file.", file);
    case Problem_Kind::not_a_file:
        return sentence("Cannot read {1}: it is not a regular file, so not a settings file.", file);
    case Problem_Kind::too_large:
        return sentence("Cannot read {1}: it is larger than {2} KiB, too large for a settings file.", file,
                        size_limit);
    case Problem_Kind::value_too_long:
        // The value may be cut to 32 characters, but the byte count is that of the whole value.
        return sentence("{1}: {2} '{3}' is too long ({4} bytes): a {2} is at most {5}.", file, key,
                        problem.value, std::to_string(problem.length), std::to_string(problem.key.max_length));
    case Problem_Kind::value_control:
        return sentence("{1}: {2} '{3}' holds a control character (shown as \\xNN): a {2} is written in plain "
                        "characters.",
                        file, key, problem.value);
    case Problem_Kind::value_quoted:
        // The advice is built from the key's own example; for port_key it ends in port=0x378.
        return sentence("{1}: {2} '{3}' holds a quote: write the address without quotes, as {2}={4}.", file, key,
                        problem.value, problem.key.example);
    case Problem_Kind::save_no_home:
        return sentence("The port chosen is used, but not kept for the next start: there is no home folder to keep "
                        "it in.");
    case Problem_Kind::save_cannot_make_folder:
        return sentence("The port chosen is used, but not kept for the next start: cannot make the folder of {1}: {2}",
                        file, problem.system_error);
    case Problem_Kind::save_cannot_read:
        return sentence("The port chosen is used, but not kept for the next start: cannot read {1}, so it is left as "
                        "it is: {2}",
                        file, problem.system_error);
    case Problem_Kind::save_not_a_file:
        return sentence("The port chosen is used, but not kept for the next start: {1} is not a regular file, so it "
                        "is left as it is.",
                        file);
    case Problem_Kind::save_too_large:
        return sentence("The port chosen is used, but not kept for the next start: {1} is larger than {2} KiB, so it "
                        "is left as it is.",
                        file, size_limit);
    case Problem_Kind::save_read_only:
        return sentence("The port chosen is used, but not kept for the next start: {1} is read-only, so it is left "
                        "as it is.",
                        file);
    case Problem_Kind::save_would_be_too_large:
        return sentence("The port chosen is used, but not kept for the next start: with it {1} would be larger than "
                        "{2} KiB, more than a settings file may be, so it is left as it is.",
                        file, size_limit);
    case Problem_Kind::save_cannot_write:
        return sentence("The port chosen is used, but not kept for the next start: cannot write a new {1}: {2}", file,
                        problem.system_error);
    case Problem_Kind::save_cannot_replace:
        return sentence("The port chosen is used, but not kept for the next start: cannot put the new {1} in place: "
                        "{2}",
                        file, problem.system_error);
    }
    // Each listed kind returns above, so this is left for a value outside the enumeration. A new
    // kind needs its own case, or it gets this sentence, even if it is about a save.
    return sentence("Cannot read {1}.", file);
}

}  // namespace settings
