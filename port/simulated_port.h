// A port with no hardware behind it: each write becomes one line on a stream,
// "Out32 <address> <value> <D7..D0>", flushed at once so a reader sees it as it happens.
// Its registers (data, status, control from the first address written, as the panel's 888)
// read back what was written, every pin high before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "port_library.h"

namespace port {

class Simulated_Port final : public Port_Library {
public:
    explicit Simulated_Port(std::FILE* trace) : trace_(trace) {}
    void Out32(std::uint16_t port_address, std::int16_t value) override;
    std::int16_t Inp32(std::uint16_t port_address) override;

    static std::string trace_line(std::uint16_t port_address, std::int16_t value);

private:
    // None for an address that is no register of the port's.
    std::uint8_t* register_at(std::uint16_t port_address);

    std::FILE* trace_;
    std::optional<std::uint16_t> base_;
    // As Simulated_Registers starts: every pin high.
    std::uint8_t registers_[3] = {255, 120, 4};
};

}  // namespace port
