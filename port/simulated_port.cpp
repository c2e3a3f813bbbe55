/*
 * Plays a parallel port by printing each write to the trace stream and keeping the byte for later
 * reads. Out32 prints before it stores, so a write whose trace fails leaves the register bytes as
 * they were. Out32 and Inp32 both find their byte through register_at, which fixes the base
 * address on its first call.
 */
#include "simulated_port.h"

#include <cerrno>

#include "messages/messages.h"

std::string port::Simulated_Port::trace_line(std::uint16_t port_address, std::int16_t value)
{
    // Only the low byte counts: -1 becomes 65535, then 255.
    const auto byte = static_cast<unsigned>(static_cast<std::uint16_t>(value) & 0xFFu);
    std::string line = "Out32 " + std::to_string(port_address) + " " +
                       std::to_string(byte) + " ";
    for (int bit = 7; bit >= 0; --bit)
        line += ((byte >> bit) & 1u) ? '1' : '0';
    return line + "\n";
}

void port::Simulated_Port::Out32(std::uint16_t port_address, std::int16_t value)
{
    const std::string line = trace_line(port_address, value);
    if (std::fwrite(line.data(), 1, line.size(), trace_) != line.size() || std::fflush(trace_) != 0) {
        const int error = errno;
        throw Port_Error(messages::sentence("The simulated port cannot write its trace") + "\n\n" +
                         messages::sentence("Writing \"{1}\" failed: {2}.", line.substr(0, line.size() - 1),
                                            messages::error_text(error)));
    }
    if (std::uint8_t* kept = register_at(port_address))
        *kept = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFFu);
}

std::int16_t port::Simulated_Port::Inp32(std::uint16_t port_address)
{
    if (const std::uint8_t* kept = register_at(port_address))
        return *kept;
    return Port_Library::Inp32(port_address);
}

std::uint8_t* port::Simulated_Port::register_at(std::uint16_t port_address)
{
    // The first address used, read or written, becomes the data register: after 888, address 890
    // is index 2 and 891 is none.
    if (!base_)
        base_ = port_address;
    if (port_address < *base_ || port_address - *base_ > 2)
        return nullptr;
    return &registers_[port_address - *base_];
}
