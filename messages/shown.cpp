#include "messages.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes (RFC 3629: no overlong
// form, no surrogate, nothing past U+10FFFF); 0 where there is none.
std::size_t sequence_length(std::string_view bytes)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t at = 2; at < length; ++at)
        if (byte(at) < 0x80 || byte(at) > 0xBF)
            return 0;
    return length;
}

void append_escaped(std::string& out, unsigned char byte)
{
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
}

}  // namespace

std::string messages::shown(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t length = sequence_length(value.substr(at));
        const auto lead = static_cast<unsigned char>(value[at]);
        // C0, DEL and C1 (U+0080 to U+009F, C2 80 to C2 9F) are control characters.
        const bool control = lead < 0x20 || lead == 0x7F ||
                             (length == 2 && lead == 0xC2 && static_cast<unsigned char>(value[at + 1]) < 0xA0);
        if (length == 0) {
            append_escaped(out, lead);
            ++at;
        } else if (control) {
            for (std::size_t byte = 0; byte < length; ++byte)
                append_escaped(out, static_cast<unsigned char>(value[at + byte]));
            at += length;
        } else {
            out.append(value.substr(at, length));
            at += length;
        }
    }
    return out;
}
