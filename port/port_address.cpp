/*
 * Turns the text of a port setting into an address or a device, and maps the program's own
 * addresses onto the chosen port. The parsers report a bad value through problem and an empty
 * result, whereas route throws Port_Error. An Address_Route carries state: its first call fixes
 * the base that later calls are measured from, so the data register must be accessed first.
 */
#include "port_address.h"

#include <charconv>
#include <cstdio>

#include "messages/messages.h"
#include "port_library.h"

namespace port {

std::string hex_text(unsigned long address)
{
    // Room for a 64-bit value: 0x, 16 digits and the closing null make 19.
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%lX", address);
    return hex;
}

std::string address_text(unsigned long address)
{
    return std::to_string(address) + " (" + hex_text(address) + ")";
}

using messages::sentence;

std::string missing_value_problem(const Port_Value& what)
{
    return what.device_allowed ? sentence("{1} needs an I/O address or a device", what.name)
                               : sentence("{1} needs an I/O address", what.name);
}

std::optional<Io_Address> parse_io_address(std::string_view text, const Port_Value& what, std::string& problem)
{
    if (text.empty()) {
        problem = missing_value_problem(what);
        return std::nullopt;
    }
    // A bare 0x stays decimal; parsing then stops at the x and the text is refused as no number.
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string_view digits = hexadecimal ? text.substr(2) : text;
    const int base = hexadecimal ? 16 : 10;
    unsigned long address = 0;
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address, base);
    // An overflowing number still has its digits consumed to the end, so it counts as a number
    // here and gets the out-of-range message below. A sign or trailing text, as in -5 or 888h,
    // fails.
    const bool number = !digits.empty() && rest == digits.data() + digits.size() &&
                        (error == std::errc() || error == std::errc::result_out_of_range);
    if (!number) {
        problem = what.device_allowed ? sentence("{1} '{2}' is neither an I/O address (decimal, or hexadecimal with "
                                                 "0x) nor a device (a path beginning with /)",
                                                 what.name, messages::shown(text))
                                      : sentence("{1} '{2}' is not an I/O address (decimal, or hexadecimal with 0x)",
                                                 what.name, messages::shown(text));
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range || address < 1 || address > 0xFFFF) {
        problem = sentence("{1} {2} is out of range: an I/O address is 1 to 65535 (0xFFFF)", what.name,
                           messages::shown(text));
        return std::nullopt;
    }
    return static_cast<Io_Address>(address);
}

std::optional<Port_Choice> parse_port_choice(std::string_view text, const Port_Value& what, std::string& problem)
{
    // Where no device is allowed, a path goes on to the address parser and is refused there as no
    // number.
    if (what.device_allowed && !text.empty() && text.front() == '/')
        return Port_Choice{std::nullopt, std::string(text)};
    const auto address = parse_io_address(text, what, problem);
    if (!address)
        return std::nullopt;
    return Port_Choice{*address, {}};
}

Address_Route::Routed Address_Route::route(Io_Address address)
{
    if (!panel_address_)
        panel_address_ = address;
    const unsigned offset = static_cast<unsigned>(address) - *panel_address_;
    // With 888 as the base and 0x278 chosen, 890 has offset 2 and goes to 0x27A, the control
    // register. The last test keeps the sum within 16 bits: a chosen 0xFFFF with offset 1 would
    // otherwise be cut to address 0.
    if (address < *panel_address_ || offset > static_cast<unsigned>(Register::control) ||
        target_of(*panel_address_) + offset > 0xFFFFu)
    {
        const std::string own = address_text(*panel_address_);
        const std::string detail =
            destination_.empty()
                ? sentence("This program writes only to its port {1}, which goes to I/O address {2}.", own,
                           address_text(target_of(*panel_address_)))
            : destination_base_
                ? sentence("This program writes only to its port {1}, which goes to {2}, the parallel port at {3}.",
                           own, destination_, address_text(*destination_base_))
                : sentence("This program writes only to its port {1}, which goes to {2}.", own, destination_);
        throw Port_Error(sentence("Refusing to write to I/O address {1}", address_text(address)) + "\n\n" + detail);
    }
    return {static_cast<Io_Address>(target_of(*panel_address_) + offset), static_cast<Register>(offset)};
}

}  // namespace port
