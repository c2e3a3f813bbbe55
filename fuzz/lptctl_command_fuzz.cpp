// lptctl's commands and their arguments: the input's NUL-separated parts, on the simulated port
// and on a real one. Either a command or what is wrong, never both; what a command holds is
// what its name allows: levels 0 or 1 on pins it may set, status pins to watch, durations of
// at most a day.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> arguments;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        arguments.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const auto day = std::chrono::microseconds(std::chrono::hours(24));
    for (const bool simulated : {false, true}) {
        std::string problem;
        const auto command = ctl::parse_command(arguments, simulated, problem);
        if (command.has_value() == !problem.empty())
            std::abort();
        if (!command)
            continue;
        for (const auto& [pin, level] : command->levels)
            if ((level != 0 && level != 1) || pin.number < 1 || pin.number > 17 ||
                (!simulated && pin.register_at == port::Register::status))
                std::abort();
        for (const auto& pin : command->watched)
            if (pin.register_at != port::Register::status)
                std::abort();
        if (command->width > day || command->interval.count() <= 0 || command->interval > day ||
            (command->timeout && (command->timeout->count() < 0 || *command->timeout > day)))
            std::abort();
        if ((command->kind == ctl::Command::Kind::pulse) != (command->width.count() > 0))
            std::abort();
    }
    return 0;
}
