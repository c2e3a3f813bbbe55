// A parallel port's three registers and the DB-25 connector's signal pins, over a port
// library: what lptctl's commands and the panel's service for scripts both do to a port.
// Levels are electrical (1 = high): the bits the hardware inverts are turned back here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "port_address.h"
#include "port_library.h"

namespace port {

// Where a connector pin's level sits: its register and bit, and whether the register holds it
// inverted (the status bit of pin 11, the control bits of pins 1, 14 and 17).
struct Connector_Pin {
    int number;
    Register register_at;
    unsigned bit;
    bool inverted;
};

// Pins 1 to 17 (18 to 25 are ground): none for any other number.
std::optional<Connector_Pin> connector_pin(int number);

// The status pins in the connector's order: 10, 11, 12, 13, 15.
const std::vector<int>& status_pins();

// The level (0 or 1) of pin in the register's byte, and the byte with it set to level.
int level_in(const Connector_Pin& pin, std::uint8_t byte);
std::uint8_t with_level(const Connector_Pin& pin, std::uint8_t byte, int level);

class Port_Registers {
public:
    // base: the address the program calls its port by; the library routes it to the chosen one.
    explicit Port_Registers(Port_Library& library, Io_Address base = 888) : library_(library), base_(base) {}

    std::uint8_t read(Register which);
    void write(Register which, std::uint8_t byte);

    int level(const Connector_Pin& pin) { return level_in(pin, read(pin.register_at)); }

    // Sets each pin to its level: one read and one write per register touched (data, control;
    // status only where the library takes it, as the simulated port does), the other pins as
    // they were. In the order of the registers.
    void set_levels(const std::vector<std::pair<Connector_Pin, int>>& levels);

    // Writes value to the data register, holds it for width, and writes back the byte that was
    // there: two writes. The width is kept here, outside any port lock, to within the clock. A
    // stop (a signal) ends the hold early, the byte written back all the same; true where it did.
    bool pulse(std::uint8_t value, std::chrono::microseconds width, const std::atomic<bool>* stop = nullptr);

private:
    // The first access goes to the data register: it fixes the port's address in the library.
    void open();

    Port_Library& library_;
    Io_Address base_;
    bool opened_ = false;
};

}  // namespace port
