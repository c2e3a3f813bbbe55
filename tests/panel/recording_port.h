// A port that keeps every write, for looking at the panel's output from inside the process.
#pragma once

#include <functional>
#include <vector>

#include "port/port_library.h"

struct Port_Write {
    int address;
    int value;
};

class Recording_Port final : public port::Port_Library {
public:
    explicit Recording_Port(std::vector<Port_Write>& writes) : writes_(writes) {}
    void Out32(std::uint16_t port_address, std::int16_t value) override
    {
        if (before_write)
            before_write(writes_.size());
        writes_.push_back({port_address, value});
    }

    // Called with the number of earlier writes; may throw to make this write fail.
    std::function<void(std::size_t)> before_write;

private:
    std::vector<Port_Write>& writes_;
};
