// The shared table of write sequences (tests/scenarios.txt).
#pragma once

#include <string>
#include <vector>

struct Scenario {
    std::string name;
    std::vector<std::string> steps;          // "box<k>", "ein", "aus"
    std::vector<std::vector<int>> writes;    // per step
};

// The scenarios, each starting right after start-up (the row "start-up", not among them).
std::vector<Scenario> load_scenarios(const std::string& path);

// What the program writes at start, before its window shows.
std::vector<int> load_startup_writes(const std::string& path);
