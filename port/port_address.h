// The port's address on every target: the value of --port or of a settings file's port=,
// and where the panel's writes go once the user has chosen a port other than the panel's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "port_library.h"

namespace port {

// An address in the PC's 16-bit I/O space.
using Io_Address = std::uint16_t;

// Whether the target's port layer also takes a device (ppdev's /dev/parportN) for a port.
#ifdef _WIN32
inline constexpr bool devices_name_ports = false;
#else
inline constexpr bool devices_name_ports = true;
#endif

// Which physical port a program is to use. Neither set: the port at the program's own address.
struct Port_Choice {
    std::optional<Io_Address> address;  // the port whose I/O base address this is
    std::string device;                 // this device node, whatever its address
};

// "0x378"
std::string hex_text(unsigned long address);
// "888 (0x378)"
std::string address_text(unsigned long address);

// How a value that names a port is called in messages ("--port", "port"), and whether the
// target also takes a device path (beginning with '/') in its place.
struct Port_Value {
    std::string name;
    bool device_allowed = false;
};

// "--port needs an I/O address or a device"
std::string missing_value_problem(const Port_Value& what);

// An I/O address, decimal or hexadecimal with 0x, 1 to 65535. On a bad value: none, and the
// one line that says why in problem, naming the value as what calls it.
std::optional<Io_Address> parse_io_address(std::string_view text, const Port_Value& what, std::string& problem);

// A port's value: a path (beginning with '/') chooses a device where what allows one; otherwise
// an I/O address as parse_io_address takes it.
std::optional<Port_Choice> parse_port_choice(std::string_view text, const Port_Value& what, std::string& problem);

// The panel writes to its own address (888) and knows no other; the user may have chosen the
// port at another one. The first access fixes the program's own address (that of the data
// register), and each access to it, or to the status and control registers after it, goes to
// the same register of the chosen port. Any other address is refused: this program drives one
// port only.
class Address_Route {
public:
    explicit Address_Route(std::optional<Io_Address> chosen = std::nullopt) : chosen_(chosen) {}

    struct Routed {
        Io_Address address;  // the chosen port's register
        Register register_at;
    };
    // Where an access to address goes.
    Routed route(Io_Address address);
    Io_Address target(Io_Address address) { return route(address).address; }

    // How the refusal names the chosen port: its device, with its address where known; by
    // default "I/O address 888 (0x378)".
    void name_destination(std::string device, std::optional<unsigned long> base = std::nullopt)
    {
        destination_ = std::move(device);
        destination_base_ = base;
    }

    // The address the first write will go to, when the panel's own is panel_address.
    Io_Address target_of(Io_Address panel_address) const { return chosen_.value_or(panel_address); }

private:
    std::optional<Io_Address> chosen_;
    std::optional<Io_Address> panel_address_;
    std::string destination_;
    std::optional<unsigned long> destination_base_;
};

}  // namespace port
