#!/usr/bin/env python3
"""Reads two JSON files with Python's json module and says whether they hold the same data.

Stricter than ==: an integer never equals a float (12 is not 12.0), a float's sign is compared
(-0.0 is not 0.0), and objects must have the same keys. Exit status 0 when equal; otherwise 1,
with the path of the first difference on standard error.
"""
import json
import math
import sys


def difference(a, b, path):
    if type(a) is not type(b):
        return f"{path}: {type(a).__name__} against {type(b).__name__}"
    if isinstance(a, dict):
        if set(a) != set(b):
            return f"{path}: keys {sorted(set(a) ^ set(b))} in only one"
        for key in a:
            found = difference(a[key], b[key], f"{path}.{key}")
            if found:
                return found
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{path}: {len(a)} elements against {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            found = difference(x, y, f"{path}[{i}]")
            if found:
                return found
        return None
    if isinstance(a, float) and math.copysign(1.0, a) != math.copysign(1.0, b):
        return f"{path}: {a!r} against {b!r}"
    return None if a == b else f"{path}: {a!r} against {b!r}"


def main():
    with open(sys.argv[1], encoding="utf-8") as first, open(sys.argv[2], encoding="utf-8") as second:
        found = difference(json.load(first), json.load(second), "$")
    if found:
        print(found, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
