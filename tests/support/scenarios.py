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

    def run_writes(self):
        """Every write of a run of this scenario: start-up's, then the scenario's."""
        return startup_writes() + self.all_writes()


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


STARTUP = "start-up"


def _rows(path):
    for name, steps, writes in table_rows(path):
        scenario = Scenario(name, steps.split(), [_expand(g) for g in writes.split("/")])
        if len(scenario.steps) != len(scenario.writes):
            raise ValueError(f"{name}: {len(scenario.steps)} steps but {len(scenario.writes)} groups of writes")
        yield scenario


def startup_writes(path=SCENARIOS_FILE):
    """What the program writes at start, before its window shows (the row "start-up")."""
    return next(s for s in _rows(path) if s.name == STARTUP).all_writes()


def load(path=SCENARIOS_FILE):
    """The scenarios, each starting right after start-up (which is not among them)."""
    return [s for s in _rows(path) if s.name != STARTUP]
