// The library behind Module1's Out32. One binding per target: ppdev (Linux),
// inpout32 (Windows), simulated (anywhere). Each opens what it needs at its first access.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace port {

// A write that did not reach the port. Never swallowed: the toolkit reports it and the program ends.
class Port_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parallel port's registers, at its base address plus this offset, as the hardware has them.
enum class Register : std::uint16_t { data = 0, status = 1, control = 2 };

class Port_Library {
public:
    virtual ~Port_Library() = default;
    virtual void Out32(std::uint16_t port_address, std::int16_t value) = 0;

    // The byte at port_address (a register of the port, as for Out32) in the low 8 bits, as
    // inpout32's Inp32 has it. The panel never reads; lptctl does. A binding that cannot read
    // throws Port_Error.
    virtual std::int16_t Inp32(std::uint16_t port_address);

    // Waits up to timeout for the port's interrupt (the edge on pin 10 that raises it), where
    // the binding has one; true when it came. Without one it just waits.
    virtual bool wait_for_interrupt(std::chrono::microseconds timeout);
};

// Makes library the one behind Module1::Out32 for the rest of the program.
void install_port_library(std::unique_ptr<Port_Library> library);

}  // namespace port
