// The settings file's reader and writer: the input's first two bytes are the port chosen, the
// rest a file's bytes. The saved file reads back as the chosen port, saving it again changes
// nothing, and only the port line differs: what the save took out of the file holds no line
// end, and what it put in is the port line or the section. A save is refused exactly where its
// file would be larger than the reader takes, and grows a file by a port line and a section at
// most.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_file.h"
#include "port/port_address.h"

namespace {

// The file as code units (bytes, or UTF-16 units after a byte-order mark), line ends found.
std::vector<std::uint32_t> units(std::string_view bytes)
{
    const bool little = bytes.substr(0, 2) == "\xFF\xFE";
    const bool big = bytes.substr(0, 2) == "\xFE\xFF";
    std::vector<std::uint32_t> out;
    if (!little && !big) {
        for (const char byte : bytes)
            out.push_back(static_cast<unsigned char>(byte));
        return out;
    }
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
        out.push_back(static_cast<std::uint32_t>(little ? first | second << 8 : first << 8 | second));
    }
    if (bytes.size() % 2)
        out.push_back(0x100000u | static_cast<unsigned char>(bytes.back()));  // the odd byte, as no unit
    return out;
}

bool is_line_end(std::uint32_t unit)
{
    return unit == '\n' || unit == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const auto address = static_cast<port::Io_Address>(data[0] << 8 | data[1]);
    const std::string value = port::hex_text(address);
    const std::string_view before(reinterpret_cast<const char*>(data) + 2, size - 2);

    const settings::Port_Entry entry = settings::find_port(before, "file");
    if (entry.value && entry.problem)
        std::abort();
    if (entry.problem && settings::problem_text(*entry.problem).find('\n') != std::string::npos)
        std::abort();

    const std::string after = settings::with_port(before, value);
    const settings::Port_Entry saved = settings::find_port(after, "file");
    if (saved.value != value || saved.problem)
        std::abort();
    const std::optional<std::string> kept = settings::saved_with_port(before, value);
    if (kept ? *kept != after || kept->size() > settings::max_file_size : after.size() <= settings::max_file_size)
        std::abort();
    // "\r\n\r\n[lptpanel]\r\nport=0xFFFF\r\n", in UTF-16 at most: 2 bytes a unit.
    if (after.size() > before.size() + 2 * 30)
        std::abort();
    if (settings::with_port(after, value) != after)
        std::abort();

    const std::vector<std::uint32_t> old_units = units(before), new_units = units(after);
    std::size_t prefix = 0;
    while (prefix < old_units.size() && prefix < new_units.size() && old_units[prefix] == new_units[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < old_units.size() - prefix && suffix < new_units.size() - prefix &&
           old_units[old_units.size() - 1 - suffix] == new_units[new_units.size() - 1 - suffix])
        ++suffix;
    for (std::size_t at = prefix; at < old_units.size() - suffix; ++at)
        if (is_line_end(old_units[at]))
            std::abort();
    const std::string_view allowed = "[lptpanel]port=0x0123456789ABCDEF";
    for (std::size_t at = prefix; at < new_units.size() - suffix; ++at)
        if (!is_line_end(new_units[at]) && (new_units[at] > 0x7F || allowed.find(static_cast<char>(new_units[at])) ==
                                                                         std::string_view::npos))
            std::abort();
    return 0;
}
