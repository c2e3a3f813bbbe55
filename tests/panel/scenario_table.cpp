/*
 * Parses a table of '|'-separated rows into Scenario values: a name, its steps, and one
 * '/'-separated group of writes per step. Both public loaders read the whole file through
 * load_rows, so a bad row makes either of them throw even if it is not the row wanted. One then
 * drops the start-up row, and the other returns that row's first group or throws.
 */
#include "scenario_table.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// A token such as 255x3 stands for 255, 255, 255, and one without an x for a single value, so
// "255x3 0" gives four writes.
std::vector<int> expand(const std::string& group)
{
    std::vector<int> values;
    for (const auto& token : words(group)) {
        const auto times = token.find('x');
        const int value = std::stoi(token.substr(0, times));
        const int count = times == std::string::npos ? 1 : std::stoi(token.substr(times + 1));
        values.insert(values.end(), static_cast<std::size_t>(count), value);
    }
    return values;
}

constexpr const char* startup_row = "start-up";

std::vector<Scenario> load_rows(const std::string& path)
{
    std::ifstream table(path);
    if (!table)
        throw std::runtime_error("cannot read " + path);
    std::vector<Scenario> scenarios;
    for (std::string line; std::getline(table, line);) {
        // A '#' starts a comment only as the first character after the spaces; further on it is
        // part of the row.
        if (words(line).empty() || line.find_first_not_of(' ') == line.find('#'))
            continue;
        const auto fields = split(line, '|');
        if (fields.size() != 3)
            throw std::runtime_error("malformed line: " + line);
        Scenario scenario{words(fields[0]).at(0), words(fields[1]), {}};
        for (const auto& group : split(fields[2], '/'))
            scenario.writes.push_back(expand(group));
        // A blank group is a step without writes: "1 / / 2" fits three steps.
        if (scenario.writes.size() != scenario.steps.size())
            throw std::runtime_error(scenario.name + ": steps and groups of writes differ in number");
        scenarios.push_back(std::move(scenario));
    }
    return scenarios;
}

}  // namespace

std::vector<Scenario> load_scenarios(const std::string& path)
{
    auto scenarios = load_rows(path);
    std::erase_if(scenarios, [](const Scenario& scenario) { return scenario.name == startup_row; });
    return scenarios;
}

std::vector<int> load_startup_writes(const std::string& path)
{
    for (const auto& scenario : load_rows(path))
        if (scenario.name == startup_row)
            return scenario.writes.at(0);
    throw std::runtime_error(path + " has no row " + startup_row);
}
