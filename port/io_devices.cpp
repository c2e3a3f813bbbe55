/*
 * Decides whether an I/O address may be written to and words the refusal when it may not.
 * check_io_address hands the system's device list to io_address_problem, which looks the address
 * up there, or falls back on fixed ranges when there is no list at all. An empty result lets the
 * address through; a text is the whole message for the user.
 */
#include "io_devices.h"

#include "messages/messages.h"

namespace port {

namespace {

using messages::sentence;

std::string how_to_find_an_address()
{
    return sentence("A card's address is in the Device Manager: the port's Properties, Resources, the first I/O "
                    "range.");
}

// Both ends of a range belong to it. The first match stands until a parallel port also matches:
// with a bridge at 0x000 to 0xCF7 and a port at 0x378 to 0x37F, 0x378 gives the port and 0x60 the
// bridge. The pointer leads into devices, so it is good only while that list lives unchanged.
const Io_Device* device_at(Io_Address address, const std::vector<Io_Device>& devices)
{
    // A parallel port first: its range may lie inside a bridge's or the board's own.
    const Io_Device* found = nullptr;
    for (const Io_Device& device : devices)
        for (const Io_Range& range : device.ranges)
            if (address >= range.first && address <= range.last && (!found || device.parallel_port))
                found = &device;
    return found;
}

std::string parallel_ports_text(const std::vector<Io_Device>& devices)
{
    std::string listed;
    for (const Io_Device& device : devices) {
        // A port without ranges has no address to show, and front() on an empty vector is
        // undefined.
        if (!device.parallel_port || device.ranges.empty())
            continue;
        if (!listed.empty())
            listed += ", ";
        listed += sentence("{1} at {2}", messages::shown(device.name), hex_text(device.ranges.front().first));
    }
    return listed.empty() ? sentence("Windows lists no parallel port.")
                          : sentence("The parallel ports Windows lists: {1}.", listed);
}

// What always belongs to other hardware, where the system lists nothing: none, or its words.
std::optional<std::string> reserved_range(Io_Address address)
{
    if (address <= 0xFF)
        return sentence("0x000 to 0x0FF belong to the board's own controllers, the keyboard's among them");
    // Only the three base addresses pass here: 0x378 does, 0x379 does not.
    if (address < 0x400 && address != 0x278 && address != 0x378 && address != 0x3BC)
        return sentence("below 0x400 are the IDE, floppy, serial and VGA ports; a parallel port there is at 0x278, "
                        "0x378 or 0x3BC");
    if (address >= 0xCF8 && address <= 0xCFF)
        return sentence("0xCF8 to 0xCFF are the PCI configuration ports");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> io_address_problem(Io_Address address, const Io_Devices& devices, const std::string& what)
{
    const std::string value = hex_text(address);
    if (devices) {
        const Io_Device* device = device_at(address, *devices);
        // An address that no listed device claims passes too, so an empty list refuses nothing.
        if (!device || device->parallel_port)
            return std::nullopt;
        return sentence("{1} {2} belongs to {3}, which is not a parallel port: nothing is written there.", what,
                        value, messages::shown(device->name)) +
               " " + parallel_ports_text(*devices) + " " + how_to_find_an_address();
    }
    const auto reserved = reserved_range(address);
    if (!reserved)
        return std::nullopt;
    return sentence("{1} {2} is no parallel port's address ({3}): nothing is written there.", what, value,
                    *reserved) +
           " " + sentence("Windows lists no device's resources here, so no other address can be checked.") + " " +
           how_to_find_an_address();
}

std::optional<std::string> check_io_address(Io_Address address, const std::string& what)
{
    return io_address_problem(address, system_io_devices(), what);
}

}  // namespace port
