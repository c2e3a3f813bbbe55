"""Reads tests/keyboard.txt: the panel's keyboard cases, shared by every target's tests."""
import os
from dataclasses import dataclass

from scenarios import _expand, table_rows

KEYBOARD_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "keyboard.txt")


@dataclass
class Case:
    name: str
    keys: list      # one list of X key names per step
    writes: list    # one list of values per step (empty: no write)


def load(path=KEYBOARD_FILE):
    cases = []
    for name, keys, writes in table_rows(path):
        steps = [group.split() for group in keys.split("/")]
        groups = [[] if group.strip() == "-" else _expand(group) for group in writes.split("/")]
        if len(steps) != len(groups) or not all(steps):
            raise ValueError(f"{name}: {len(steps)} steps of keys but {len(groups)} groups of writes")
        cases.append(Case(name, steps, groups))
    return cases
