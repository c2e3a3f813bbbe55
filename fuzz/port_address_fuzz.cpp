// The address of --port and port=: whatever the text, a value 1..65535 that reads back the same
// from its hexadecimal form, or a problem to show: one line of UTF-8 without a control
// character.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "messages/messages.h"
#include "port/port_address.h"
#include "port/ppdev_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool device_allowed : {false, true}) {
        std::string problem;
        const auto address = port::parse_io_address(text, port::Port_Value{"port", device_allowed}, problem);
        if (address.has_value() == !problem.empty())
            std::abort();
        if (messages::shown(problem) != problem)
            std::abort();
        if (address) {
            std::string again;
            if (*address == 0 || port::parse_io_address(port::hex_text(*address), port::Port_Value{"port"}, again) != address)
                std::abort();
        }
    }
    std::string problem;
    const auto choice = port::parse_ppdev_choice(text, problem, "port");
    if (choice.has_value() == !problem.empty())
        std::abort();
    if (choice && choice->device.empty() == !choice->address.has_value())
        std::abort();
    return 0;
}
