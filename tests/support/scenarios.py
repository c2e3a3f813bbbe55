"""Reads tests/scenarios.txt: the panel's write sequences, shared by every target's tests."""
import os
from dataclasses import dataclass

SCENARIOS_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scenarios.txt")


@dataclass
class Scenario:
    name: str
    steps: list      # "box<k>", "ein", "aus"
    writes: list     # one list of values per step

    def all_writes(self):
        return [value for group in self.writes for value in group]


def _expand(group):
    values = []
    for token in group.split():
        value, _, count = token.partition("x")
        values += [int(value)] * (int(count) if count else 1)
    return values


def table_rows(path):
    """The rows of a "name | steps | writes" table, each field stripped; blank and # lines skipped."""
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.strip()
            if line and not line.startswith("#"):
                yield tuple(field.strip() for field in line.split("|"))


def load(path=SCENARIOS_FILE):
    scenarios = []
    for name, steps, writes in table_rows(path):
        scenario = Scenario(name, steps.split(), [_expand(g) for g in writes.split("/")])
        if len(scenario.steps) != len(scenario.writes):
            raise ValueError(f"{name}: {len(scenario.steps)} steps but {len(scenario.writes)} groups of writes")
        scenarios.append(scenario)
    return scenarios
