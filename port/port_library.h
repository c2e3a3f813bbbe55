// The library behind Module1's Out32. One binding per target: ppdev (Linux),
// inpout32 (Windows), simulated (anywhere). Each opens what it needs at its first write.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace port {

// A write that did not reach the port. Never swallowed: the toolkit reports it and the program ends.
class Port_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Port_Library {
public:
    virtual ~Port_Library() = default;
    virtual void Out32(std::uint16_t port_address, std::int16_t value) = 0;
};

// Makes library the one behind Module1::Out32 for the rest of the program.
void install_port_library(std::unique_ptr<Port_Library> library);

}  // namespace port
