/*
 * Carries a script's request down to the port and notes what reaches it. Script_Port checks a
 * request and hands it to Port_Registers, whose accesses come back through Lines: data register
 * writes go to the form, the rest to Watched_Port. Watched_Port passes accesses to the real
 * library and keeps the last data byte, which Lines then reads back. Requests refused here throw
 * Request_Error before anything is written.
 */
#include "panel_service.h"

#include <algorithm>
#include <string>

#include "messages/messages.h"

namespace app {

using messages::sentence;

std::string ending_text()
{
    return sentence("lptpanel is ending on an error and writes no more");
}

void Watched_Port::Out32(std::uint16_t port_address, std::int16_t value)
{
    // Written first: if the library throws, data_ keeps the old byte and nobody is told of a
    // change.
    library_->Out32(port_address, value);
    if (port_address != 888)
        return;
    // Only the low eight bits count, so -1 becomes 255.
    const auto byte = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFFu);
    // Before the first write data_ is empty and equals no byte, so even a first 0 is announced.
    if (data_ == byte)
        return;
    data_ = byte;
    if (changed_)
        changed_(byte);
}

void Script_Port::Lines::Out32(std::uint16_t port_address, std::int16_t value)
{
    if (port_address == 888)
        form_.Script_Output(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFFu));
    else
        port_.Out32(port_address, value);
}

std::int16_t Script_Port::Lines::Inp32(std::uint16_t port_address)
{
    if (port_address == 888)
        if (const auto data = port_.data())
            return *data;
    return port_.Inp32(port_address);
}

// registers_ is built on lines_, so lines_ must stay declared before it in the class.
Script_Port::Script_Port(Form1& form, Watched_Port& port, bool simulated)
    : lines_(form, port), registers_(lines_), simulated_(simulated)
{
}

void Script_Port::set_data(std::uint8_t value)
{
    registers_.write(port::Register::data, value);
}

void Script_Port::set_pins(const std::vector<std::pair<int, int>>& levels)
{
    // Filled completely before set_levels is called, so one bad pair refuses the whole request
    // with no line changed.
    std::vector<std::pair<port::Connector_Pin, int>> pins;
    for (const auto& [number, level] : levels) {
        const auto pin = port::connector_pin(number);
        if (!pin)
            throw Request_Error(sentence("'{1}' is not a pin: the connector's signal pins are 1 to 17",
                                         std::to_string(number)));
        if (level != 0 && level != 1)
            throw Request_Error(sentence("'{1}' is not PIN=LEVEL: a level is 0 or 1",
                                         std::to_string(number) + "=" + std::to_string(level)));
        if (pin->register_at == port::Register::status && !simulated_)
            throw Request_Error(sentence("pin {1} is a status line, an input: set takes the data pins 2 to 9 and the "
                                         "control pins 1, 14, 16 and 17",
                                         std::to_string(number)));
        // A repeated pin is refused even when both levels agree. The init-capture is there because
        // C++17 lambdas cannot capture a structured binding directly.
        if (std::any_of(pins.begin(), pins.end(), [given = number](const auto& item) { return item.first.number == given; }))
            throw Request_Error(sentence("pin {1} is given twice", std::to_string(number)));
        pins.emplace_back(*pin, level);
    }
    registers_.set_levels(pins);
}

void Script_Port::pulse(std::uint8_t value, std::chrono::microseconds width)
{
    if (width.count() <= 0)
        throw Request_Error(sentence("{1} needs a duration longer than 0", "pulse"));
    // Exactly 86400000000us still passes; one microsecond more does not.
    if (width > std::chrono::hours(24))
        throw Request_Error(sentence("{1} {2} is out of range: a duration is at most a day (86400s)", "pulse",
                                     std::to_string(width.count()) + "us"));
    registers_.pulse(value, width);
}

std::uint8_t Script_Port::read(port::Register which)
{
    return registers_.read(which);
}

}  // namespace app
