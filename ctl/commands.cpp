/*
 * Turns a command line into a Command and carries that Command out on a parallel port's registers.
 * parse_command picks a parser by the first word. A parser returns either a checked Command or
 * nothing, with one sentence in problem, so run can use the fields of the command's kind without
 * testing them again. run reads or writes through Port_Registers, and for watch it also waits on
 * Port_Library; answers leave through Output, which throws when a line can't be written. list
 * touches no port: its text is built by list_lines from the system's ports and the one a running
 * panel holds.
 */
#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "messages/messages.h"

namespace ctl {

namespace {

using messages::sentence;
using messages::shown;
using port::Connector_Pin;
using port::Register;

// Upper limit for every duration, the limit itself included; the message in parse_duration spells
// it out as 86400s, so the two change together.
constexpr auto longest = std::chrono::hours(24);
constexpr int interrupt_pin = 10;  // acknowledge: its edge raises the port's interrupt

bool is_status(const Connector_Pin& pin)
{
    return pin.register_at == Register::status;
}

// The text must be digits from end to end: from_chars takes no leading space or plus sign, and for
// an unsigned type no minus. A rest that was not consumed ("12a") or a number too large for
// unsigned long gives none rather than a partial or wrapped value.
std::optional<unsigned long> number(std::string_view text, int base = 10)
{
    unsigned long value = 0;
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || rest != text.data() + text.size())
        return std::nullopt;
    return value;
}

// 0 to 255, decimal or hexadecimal with 0x.
std::optional<std::uint8_t> parse_value(std::string_view text, std::string& problem)
{
    // from_chars does not know the 0x prefix, so it is cut off here: "0x1F" becomes "1F" in base
    // 16, which is 31. A bare "0x" is too short to count as hexadecimal and then fails as decimal
    // at the x.
    const bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const auto value = hexadecimal ? number(text.substr(2), 16) : number(text);
    // The range is checked on the wide number, before the cast to a byte, which would turn 256
    // into 0.
    if (!value || *value > 255) {
        problem = sentence("'{1}' is not a value: a value is 0 to 255, decimal or hexadecimal with 0x", shown(text));
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

// A connector pin by its number: 1 to 17 carry signals, 18 to 25 are ground.
std::optional<Connector_Pin> parse_pin(std::string_view text, std::string& problem)
{
    const auto pin_number = number(text);
    // Ground pins are real pins of the connector, so they get a message of their own instead of
    // "is not a pin".
    if (pin_number && *pin_number >= 18 && *pin_number <= 25) {
        problem = sentence("pin {1} is a ground pin: the signal pins are 1 to 17", shown(text));
        return std::nullopt;
    }
    // The bound keeps a huge number from being narrowed to int and landing on a valid pin; which
    // of the small numbers are signal pins is left to connector_pin.
    const auto pin = pin_number && *pin_number <= 25 ? port::connector_pin(static_cast<int>(*pin_number)) : std::nullopt;
    if (!pin)
        problem = sentence("'{1}' is not a pin: the connector's signal pins are 1 to 17", shown(text));
    return pin;
}

// Yields either value (a whole data byte) or levels, never both; run tells the two forms apart by
// whether value is present.
std::optional<Command> parse_set(const std::vector<std::string_view>& arguments, bool simulated, std::string& problem)
{
    Command command;
    command.kind = Command::Kind::set;
    if (arguments.size() < 2) {
        problem = sentence("set needs a value, or pins and their levels (PIN=LEVEL)");
        return std::nullopt;
    }
    // The first argument alone decides the form. "255 2=1" is therefore a value with too many
    // arguments, while "2=1 255" fails in the loop below because 255 has no level.
    if (arguments[1].find('=') == std::string_view::npos) {
        command.value = parse_value(arguments[1], problem);
        if (!command.value)
            return std::nullopt;
        if (arguments.size() > 2) {
            problem = sentence("too many arguments");
            return std::nullopt;
        }
        return command;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const auto equals = argument.find('=');
        // Splits at the first equals sign, so "2=1=0" has the level "1=0" and is refused.
        const std::string_view level = equals == std::string_view::npos ? std::string_view() : argument.substr(equals + 1);
        if (equals == std::string_view::npos || (level != "0" && level != "1")) {
            problem = sentence("'{1}' is not PIN=LEVEL: a level is 0 or 1", shown(argument));
            return std::nullopt;
        }
        const auto pin = parse_pin(argument.substr(0, equals), problem);
        if (!pin)
            return std::nullopt;
        if (is_status(*pin) && !simulated) {
            problem = sentence("pin {1} is a status line, an input: set takes the data pins 2 to 9 and the control "
                               "pins 1, 14, 16 and 17",
                               std::to_string(pin->number));
            return std::nullopt;
        }
        // Pins are compared by number, not by text, so "2=1 02=0" is caught as well. Without this,
        // one command could ask for two levels on the same pin.
        if (std::any_of(command.levels.begin(), command.levels.end(),
                        [&](const auto& item) { return item.first.number == pin->number; })) {
            problem = sentence("pin {1} is given twice", std::to_string(pin->number));
            return std::nullopt;
        }
        command.levels.emplace_back(*pin, level == "1" ? 1 : 0);
    }
    return command;
}

// No arguments leave items empty, which run takes as a request for all three registers. Repeats
// are kept, so that the answers match the arguments one for one and in order.
std::optional<Command> parse_get(const std::vector<std::string_view>& arguments, std::string& problem)
{
    Command command;
    command.kind = Command::Kind::get;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Either register_at is set or pin is; run looks at register_at first, so it must stay
        // empty for a pin.
        Item item;
        if (argument == "data")
            item.register_at = Register::data;
        else if (argument == "status")
            item.register_at = Register::status;
        else if (argument == "control")
            item.register_at = Register::control;
        else if (const auto pin_number = number(argument); pin_number && *pin_number >= 1 && *pin_number <= 17)
            item.pin = *port::connector_pin(static_cast<int>(*pin_number));
        else {
            problem = sentence("'{1}' is neither data, status, control nor a pin 1 to 17", shown(argument));
            return std::nullopt;
        }
        command.items.push_back(item);
    }
    return command;
}

std::optional<Command> parse_pulse(const std::vector<std::string_view>& arguments, std::string& problem)
{
    Command command;
    command.kind = Command::Kind::pulse;
    if (arguments.size() != 3) {
        problem = arguments.size() < 3 ? sentence("pulse needs a value and a duration") : sentence("too many arguments");
        return std::nullopt;
    }
    command.value = parse_value(arguments[1], problem);
    if (!command.value)
        return std::nullopt;
    const auto width = parse_duration(arguments[2], "pulse", problem);
    if (!width)
        return std::nullopt;
    // parse_duration accepts "0", and a duration finer than a microsecond, such as "0.5us", also
    // comes out as 0; both are refused here.
    if (width->count() == 0) {
        problem = sentence("{1} needs a duration longer than 0", "pulse");
        return std::nullopt;
    }
    command.width = *width;
    return command;
}

// Options and pins may come in any order, and an option given twice keeps its last value.
std::optional<Command> parse_watch(const std::vector<std::string_view>& arguments, std::string& problem)
{
    Command command;
    command.kind = Command::Kind::watch;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--count" || argument == "--timeout" || argument == "--interval") {
            const std::string option(argument);
            if (i + 1 >= arguments.size()) {
                problem = sentence("{1} needs a value", option);
                return std::nullopt;
            }
            // Moves the loop past the option's value, so that it is not read as a pin in the next
            // turn.
            const std::string_view value = arguments[++i];
            if (option == "--count") {
                const auto count = number(value);
                if (!count || *count == 0) {
                    problem = sentence("--count '{1}' is not a number of changes (1 or more)", shown(value));
                    return std::nullopt;
                }
                command.count = *count;
                continue;
            }
            const auto duration = parse_duration(value, option, problem);
            if (!duration)
                return std::nullopt;
            if (option == "--timeout") {
                // A timeout of 0 is allowed, unlike an interval of 0: watch then prints the
                // starting levels and returns before its first wait.
                command.timeout = *duration;
            } else if (duration->count() == 0) {
                problem = sentence("{1} needs a duration longer than 0", option);
                return std::nullopt;
            } else {
                command.interval = *duration;
            }
            continue;
        }
        if (argument.starts_with("-")) {
            problem = sentence("unknown argument '{1}'", shown(argument));
            return std::nullopt;
        }
        const auto pin = parse_pin(argument, problem);
        if (!pin)
            return std::nullopt;
        if (!is_status(*pin)) {
            problem = sentence("pin {1} cannot be watched: watch takes the status pins 10, 11, 12, 13 and 15",
                               std::to_string(pin->number));
            return std::nullopt;
        }
        // A pin named twice is watched once; kept twice, its changes would be printed double and
        // counted double against --count.
        if (std::none_of(command.watched.begin(), command.watched.end(),
                         [&](const Connector_Pin& watched) { return watched.number == pin->number; }))
            command.watched.push_back(*pin);
    }
    if (command.watched.empty())
        for (const int pin : port::status_pins())
            command.watched.push_back(*port::connector_pin(pin));
    return command;
}

// Takes the level from a status byte already read, so that several pins can be reported from one
// and the same read.
std::string level_text(const Connector_Pin& pin, std::uint8_t status)
{
    return std::to_string(pin.number) + "=" + std::to_string(port::level_in(pin, status));
}

// Six decimals, whatever the locale's decimal sign.
std::string seconds_text(std::chrono::microseconds elapsed)
{
    const auto count = elapsed.count();
    // The fraction loses its leading zeros in to_string and gets them back below: 1500
    // microseconds give "1500", padded with two zeros to "0.001500".
    std::string fraction = std::to_string(count % 1'000'000);
    return std::to_string(count / 1'000'000) + "." + std::string(6 - fraction.size(), '0') + fraction;
}

// Prints the starting levels on one line, then compares the status byte after each wait with the
// one before it and prints a line per change, with the time since the start. It ends on stop, the
// timeout or the count, whichever comes first.
void watch(const Command& command, port::Port_Registers& port, port::Port_Library& library, Output& output,
           const std::atomic<bool>& stop)
{
    std::uint8_t status = port.read(Register::status);
    const auto start = std::chrono::steady_clock::now();
    std::string first;
    for (const Connector_Pin& pin : command.watched) {
        if (!first.empty())
            first += ' ';
        first += level_text(pin, status);
    }
    output.line(first);
    // Counts printed change lines, not waits: two pins changing between two reads are two changes.
    unsigned long changes = 0;
    // stop is looked at between waits, so how soon it takes effect depends on the length of a
    // wait.
    while (!stop) {
        auto wait = command.interval;
        if (command.timeout) {
            const auto left = *command.timeout - std::chrono::duration_cast<std::chrono::microseconds>(
                                                     std::chrono::steady_clock::now() - start);
            if (left.count() <= 0)
                return;
            // Cuts the last wait to the time left: with an interval of 1ms and 300us to go, it
            // waits 300us. The read after it still takes place, so a change in that last stretch
            // is reported.
            wait = std::min(wait, left);
        }
        const bool interrupted = library.wait_for_interrupt(wait);
        const std::uint8_t now = port.read(Register::status);
        // Taken once per read, so changes found together carry the same time.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        for (const Connector_Pin& pin : command.watched) {
            // The interrupt is pin 10's edge: a pulse on it that is over by the time of the read
            // was a change there and back.
            const bool pulsed = interrupted && pin.number == interrupt_pin;
            if (port::level_in(pin, now) == port::level_in(pin, status) && !pulsed)
                continue;
            // The level is the same as before, yet the interrupt came: the missed level is printed
            // first, then the present one below. With pin 10 at 1 before and after, that gives
            // 10=0 and 10=1, two changes, and a count of 1 ends the watch after the first.
            if (port::level_in(pin, now) == port::level_in(pin, status)) {
                output.line(seconds_text(elapsed) + " " + std::to_string(pin.number) + "=" +
                            std::to_string(1 - port::level_in(pin, now)));
                if (command.count && ++changes >= *command.count)
                    return;
            }
            output.line(seconds_text(elapsed) + " " + level_text(pin, now));
            if (command.count && ++changes >= *command.count)
                return;
        }
        // Replaced only after the loop over the pins, since each of them is compared with the
        // previous read.
        status = now;
    }
}

}  // namespace

// Computes in whole microseconds, without floating point. "1.5s" has the scale 1000000: the whole
// part gives 1000000, the digit 5 counts 100000 each and adds 500000, in all 1500000.
std::optional<std::chrono::microseconds> parse_duration(std::string_view text, const std::string& name,
                                                        std::string& problem)
{
    const auto bad = [&] {
        problem = sentence("{1} '{2}' is not a duration (such as 500us, 5ms or 1.5s)", name, shown(text));
        return std::nullopt;
    };
    // The one duration that needs no unit; any other bare number falls through to a scale of 0 and
    // is refused.
    if (text == "0")
        return std::chrono::microseconds(0);
    std::size_t unit_at = 0;
    while (unit_at < text.size() && ((text[unit_at] >= '0' && text[unit_at] <= '9') || text[unit_at] == '.'))
        ++unit_at;
    const std::string_view unit = text.substr(unit_at);
    // 0 marks an unknown or absent unit and is tested below.
    const long long scale = unit == "us" ? 1 : unit == "ms" ? 1000 : unit == "s" ? 1'000'000 : 0;
    const std::string_view amount = text.substr(0, unit_at);
    const auto point = amount.find('.');
    const std::string_view whole = amount.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : amount.substr(point + 1);
    // Digits are needed on both sides of a point, so ".5s" and "5.s" are refused, as is a second
    // point. At most 12 whole digits keep the product with the largest scale below 10^18, which
    // fits a long long; the range check further down relies on that.
    if (scale == 0 || whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
        fraction.find('.') != std::string_view::npos || whole.size() > 12)
        return bad();
    const auto whole_number = number(whole);
    if (!whole_number)
        return bad();
    long long micros = static_cast<long long>(*whole_number) * scale;
    long long digit_scale = scale;
    for (const char digit : fraction) {
        // Each digit is worth a tenth of the one before, down to 0: "1.2345ms" adds 200, 30 and 4
        // to 1000, and the 5 adds nothing.
        digit_scale /= 10;
        micros += (digit - '0') * digit_scale;  // finer than a microsecond: dropped
    }
    if (micros > std::chrono::duration_cast<std::chrono::microseconds>(longest).count()) {
        problem = sentence("{1} {2} is out of range: a duration is at most a day (86400s)", name, shown(text));
        return std::nullopt;
    }
    return std::chrono::microseconds(micros);
}

// The parsers get the whole vector, the command's name included, and so start at index 1.
std::optional<Command> parse_command(const std::vector<std::string_view>& arguments, bool simulated,
                                     std::string& problem)
{
    if (arguments.empty()) {
        problem = sentence("a command is missing: set, get, pulse, watch or list");
        return std::nullopt;
    }
    const std::string_view name = arguments[0];
    if (name == "set")
        return parse_set(arguments, simulated, problem);
    if (name == "get")
        return parse_get(arguments, problem);
    if (name == "pulse")
        return parse_pulse(arguments, problem);
    if (name == "watch")
        return parse_watch(arguments, problem);
    if (name == "list") {
        if (arguments.size() > 1) {
            problem = sentence("too many arguments");
            return std::nullopt;
        }
        // A default Command already has the kind list.
        return Command{};
    }
    problem = sentence("unknown command '{1}'", shown(name));
    return std::nullopt;
}

void Output::line(const std::string& text)
{
    // The flush after each line lets a reader at the other end of a pipe see watch's changes as
    // they happen, and makes a failed write show at the line it concerns instead of at exit.
    const std::string whole = text + "\n";
    if (std::fputs(whole.c_str(), stream_) == EOF || std::fflush(stream_) != 0)
        throw Output_Error{errno};
}

// Expects a Command from parse_command: a pulse without a value would dereference an empty
// optional.
bool run(const Command& command, port::Port_Registers& port, port::Port_Library& library, Output& output,
          const std::atomic<bool>& stop)
{
    switch (command.kind) {
    case Command::Kind::set:
        if (command.value)
            port.write(Register::data, *command.value);
        else
            port.set_levels(command.levels);
        return true;
    case Command::Kind::get: {
        if (command.items.empty()) {
            const unsigned data = port.read(Register::data);
            const unsigned status = port.read(Register::status);
            const unsigned control = port.read(Register::control);
            output.line("data=" + std::to_string(data) + " status=" + std::to_string(status) +
                        " control=" + std::to_string(control));
            return true;
        }
        std::string answers;
        for (const Item& item : command.items) {
            // The port is asked anew for each item, so the answers on one line are taken one after
            // another, not at a single instant.
            const int answer = item.register_at ? port.read(*item.register_at) : port.level(item.pin);
            if (!answers.empty())
                answers += ' ';
            answers += std::to_string(answer);
        }
        output.line(answers);
        return true;
    }
    case Command::Kind::pulse:
        // pulse is given stop so that it can end early; its result is negated because run reports
        // true for a command that ran to its end.
        return !port.pulse(*command.value, command.width, &stop);
    case Command::Kind::watch:
        watch(command, port, library, output, stop);
        return true;
    case Command::Kind::list:
        return true;
    }
    return true;
}

std::string port_line(const std::string& name, std::optional<unsigned long> base, const std::string& device)
{
    // An unknown base fills both of its columns, decimal and hexadecimal, with "-", so that a
    // device stays the fourth field.
    std::string line = name + " " + (base ? std::to_string(*base) + " " + port::hex_text(*base) : std::string("- -"));
    return device.empty() ? line : line + " " + device;
}

std::vector<std::string> list_lines(const std::vector<Listed_Port>& ports, const std::optional<port::Held_Port>& held)
{
    // A held port that names neither a device nor a base cannot be told from the others, so it is
    // neither marked nor given a line.
    const bool hardware_panel = held && !held->simulated && (!held->device.empty() || held->base);
    // Dereferences held, so it may be called only once hardware_panel is known to be true. Where
    // the panel names a device, that alone decides, even if the addresses differ.
    const auto is_held = [&](const Listed_Port& listed) {
        if (!held->device.empty())
            return listed.device == held->device;
        return listed.base && listed.base == held->base;
    };
    std::vector<std::string> lines;
    bool marked = false;
    for (const Listed_Port& listed : ports) {
        std::string line = port_line(listed.name, listed.base, listed.device);
        // marked ends the search at the first match, so no more than one line carries the mark
        // even if two ports list the same address.
        if (hardware_panel && !marked && is_held(listed)) {
            line += " lptpanel";
            marked = true;
        }
        lines.push_back(std::move(line));
    }
    if (hardware_panel && !marked)
        lines.push_back(port_line("-", held->base, held->device) + " lptpanel");
    return lines;
}

}  // namespace ctl
