#include "simulated_port.h"

#include <cerrno>

#include "messages/messages.h"

std::string port::Simulated_Port::trace_line(std::uint16_t port_address, std::int16_t value)
{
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
}
