// The command line of both targets: arguments are the input's NUL-separated parts. Either the
// options or what is wrong, never both; a port only where --port was given; what is wrong is
// one line of UTF-8 without a control character, whatever the arguments hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "messages/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> arguments;
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        arguments.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const Command_Line_Rules targets[] = {{port::Port_Value{"--port", true}, true},
                                          {port::Port_Value{"--port", false}, false}};
    for (const Command_Line_Rules& rules : targets) {
        std::string problem;
        const auto options = parse_command_line(arguments, rules, problem);
        if (options.has_value() == !problem.empty())
            std::abort();
        // Shown again, a message that is all plain UTF-8 stays as it is.
        if (!options && messages::shown(problem) != problem)
            std::abort();
        if (!options)
            continue;
        if (options->port && (arguments.empty() || arguments[0].substr(0, 6) != "--port"))
            std::abort();
        if (options->simulate && (!rules.simulate || options->port))
            std::abort();
        if (arguments.size() > 2)
            std::abort();
    }
    return 0;
}
