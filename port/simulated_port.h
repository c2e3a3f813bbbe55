// A port with no hardware behind it: each write becomes one line on a stream,
// "Out32 <address> <value> <D7..D0>", flushed at once so a reader sees it as it happens.
#pragma once

#include <cstdio>
#include <string>

#include "port_library.h"

namespace port {

class Simulated_Port final : public Port_Library {
public:
    explicit Simulated_Port(std::FILE* trace) : trace_(trace) {}
    void Out32(std::uint16_t port_address, std::int16_t value) override;

    static std::string trace_line(std::uint16_t port_address, std::int16_t value);

private:
    std::FILE* trace_;
};

}  // namespace port
