/*
 * Reads and sets the levels of connector pins, and times pulses on the data lines, through a port
 * library. A table gives each pin its register, bit and inversion; set_levels changes bits by
 * reading a byte, altering it and writing it back. Reads and writes go through open, so that the
 * base address is accessed first.
 */
#include "port_registers.h"

#include <algorithm>
#include <array>
#include <thread>

namespace port {

namespace {

// Entry n - 1 must be pin n, as connector_pin indexes by number. The last field marks lines whose
// level is the opposite of their bit.
constexpr std::array<Connector_Pin, 17> pins = {{
    {1, Register::control, 0, true},   // strobe
    {2, Register::data, 0, false},     // D0 .. D7 on pins 2 to 9
    {3, Register::data, 1, false},
    {4, Register::data, 2, false},
    {5, Register::data, 3, false},
    {6, Register::data, 4, false},
    {7, Register::data, 5, false},
    {8, Register::data, 6, false},
    {9, Register::data, 7, false},
    {10, Register::status, 6, false},  // acknowledge: the interrupt
    {11, Register::status, 7, true},   // busy
    {12, Register::status, 5, false},  // paper end
    {13, Register::status, 4, false},  // select
    {14, Register::control, 1, true},  // auto feed
    {15, Register::status, 3, false},  // error
    {16, Register::control, 2, false}, // initialise
    {17, Register::control, 3, true},  // select in
}};

// The last stretch of a pulse is spun, not slept: a sleep may overshoot by a scheduler's tick,
// which is measured before the pulse (a shortest sleep takes about one).
constexpr auto least_spun = std::chrono::microseconds(200);

std::chrono::steady_clock::duration sleep_overshoot()
{
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(1));
    return std::chrono::steady_clock::now() - start;
}

}  // namespace

std::optional<Connector_Pin> connector_pin(int number)
{
    if (number < 1 || number > static_cast<int>(pins.size()))
        return std::nullopt;
    return pins[static_cast<std::size_t>(number - 1)];
}

const std::vector<int>& status_pins()
{
    static const std::vector<int> numbers = {10, 11, 12, 13, 15};
    return numbers;
}

int level_in(const Connector_Pin& pin, std::uint8_t byte)
{
    const int bit = (byte >> pin.bit) & 1;
    return pin.inverted ? 1 - bit : bit;
}

std::uint8_t with_level(const Connector_Pin& pin, std::uint8_t byte, int level)
{
    // For the inverted pin 1, level 1 clears bit 0 and level 0 sets it; any level but 0 counts as
    // high.
    const bool set = (level != 0) != pin.inverted;
    const auto mask = static_cast<std::uint8_t>(1u << pin.bit);
    return static_cast<std::uint8_t>(set ? byte | mask : byte & ~mask);
}

void Port_Registers::open()
{
    if (opened_)
        return;
    // The value read is dropped. An Address_Route takes the first address it sees for the data
    // register, so starting at base_ + 1 would get base_ itself refused later. If this throws,
    // opened_ stays false and the next access tries again.
    library_.Inp32(base_);
    opened_ = true;
}

std::uint8_t Port_Registers::read(Register which)
{
    open();
    return static_cast<std::uint8_t>(
        static_cast<std::uint16_t>(library_.Inp32(static_cast<Io_Address>(base_ + static_cast<Io_Address>(which)))) &
        0xFFu);
}

void Port_Registers::write(Register which, std::uint8_t byte)
{
    open();
    library_.Out32(static_cast<Io_Address>(base_ + static_cast<Io_Address>(which)), static_cast<std::int16_t>(byte));
}

void Port_Registers::set_levels(const std::vector<std::pair<Connector_Pin, int>>& levels)
{
    for (const Register which : {Register::data, Register::status, Register::control}) {
        if (std::none_of(levels.begin(), levels.end(), [&](const auto& item) { return item.first.register_at == which; }))
            continue;
        // One read and one write serve all the listed pins of a register, so they change together;
        // for a pin listed twice the last level wins.
        std::uint8_t byte = read(which);
        for (const auto& [pin, level] : levels)
            if (pin.register_at == which)
                byte = with_level(pin, byte, level);
        write(which, byte);
    }
}

bool Port_Registers::pulse(std::uint8_t value, std::chrono::microseconds width, const std::atomic<bool>* stop)
{
    using std::chrono::steady_clock;
    const auto stopped = [stop] { return stop && stop->load(); };
    const std::uint8_t previous = read(Register::data);
    // Measured before the write, so that the trial sleep does not lengthen the pulse. With an
    // overshoot of 1 ms, a 50 ms pulse is slept to about 48 ms and spun for the rest; a width no
    // longer than spun is not slept at all.
    const auto spun = std::max<steady_clock::duration>(least_spun, 2 * sleep_overshoot());
    write(Register::data, value);
    const auto end = steady_clock::now() + width;
    // Slept in slices, so that a stop ends the hold soon.
    for (auto now = steady_clock::now(); now < end - spun && !stopped(); now = steady_clock::now())
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - spun - now, std::chrono::milliseconds(10)));
    while (steady_clock::now() < end && !stopped()) {
    }
    // A stopped pulse comes through here too, so the former byte is put back either way.
    write(Register::data, previous);
    return stopped();
}

}  // namespace port
