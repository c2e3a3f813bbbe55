// The shared table of write sequences (tests/scenarios.txt).
#pragma once

#include <string>
#include <vector>

struct Scenario {
    std::string name;
    std::vector<std::string> steps;          // "box<k>", "ein", "aus"
    std::vector<std::vector<int>> writes;    // per step
};

std::vector<Scenario> load_scenarios(const std::string& path);
