// The port operation as the panel calls it.
#pragma once

#include <cstdint>

namespace Module1 {

// Writes the low byte of value to the I/O port at port_address. Throws port::Port_Error when it fails.
void Out32(std::uint16_t port_address, std::int16_t value);

}  // namespace Module1
