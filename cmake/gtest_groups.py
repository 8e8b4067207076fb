#!/usr/bin/env python3
"""Writes the CTest file of one GoogleTest program, with its quick cases grouped.

Each test process of the sanitized build spends about a second starting (loading its libraries,
registering its globals) and ending (the leak scan), far longer than most cases take. So the quick
cases of one program run together in one process, in groups of about GROUP_SECONDS of the cases'
own recorded times, while a case that takes ALONE_SECONDS or more runs in a process of its own,
where CTest can start it early and beside the others. The times come from tests/case-times.txt
("Suite.Case milliseconds", written by scripts/case-times); a case it does not know counts as a
quick one.

Usage: gtest_groups.py EXE FILTER TIMES WORKDIR OUT PROPERTIES
(PROPERTIES: CTest test properties, NAME|VALUE|...). Beside OUT it writes OUT's expected times in
CTest's cost format (OUT with "_costs.txt" for ".cmake"), which scripts/test gives a fresh build
folder so that CTest starts the longest first.
"""

import subprocess
import sys

ALONE_SECONDS = 5.0
# What a process of the sanitized build spends starting and ending, for the expected times.
STARTUP_SECONDS = 1.5
GROUP_SECONDS = 15.0
# A group's name lists its suites; past this length a new group starts, so CTest's lines stay short.
NAME_LENGTH = 110
UNKNOWN_SECONDS = 1.0
SKIPPED = r"\[  SKIPPED \]"


def read_times(path):
    times = {}
    try:
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                name, _, ms = line.rpartition(" ")
                if name and ms.strip().isdigit():
                    times[name] = int(ms) / 1000
    except FileNotFoundError:
        pass
    return times


def list_cases(exe, test_filter):
    """The program's cases as (suite, [case, ...]) in its own order, disabled ones left out."""
    args = [exe, "--gtest_list_tests"]
    if test_filter:
        args.append("--gtest_filter=" + test_filter)
    listing = subprocess.run(args, capture_output=True, text=True, timeout=120, check=True)
    suites = []
    for line in listing.stdout.splitlines():
        name = line.split("#", 1)[0].rstrip()
        if not name.strip():
            continue
        if not line.startswith(" "):
            suites.append((name.rstrip("."), []))
        elif suites and not name.strip().startswith("DISABLED_"):
            suites[-1][1].append(name.strip())
    return [(suite, cases) for suite, cases in suites if not suite.startswith("DISABLED_") and cases]


def groups_of(suites, times):
    """(ctest name, [full case names]) for every process to run.

    Quick cases fill groups in the program's order, across suites; a group is named by the
    suites it runs ("A.*:B.*"), and a suite split over groups by its part ("C.*#2")."""
    runs, chunks, chunk, spent = [], [], [], 0.0
    for suite, cases in suites:
        for case in cases:
            full = f"{suite}.{case}"
            cost = times.get(full, UNKNOWN_SECONDS)
            if cost >= ALONE_SECONDS:
                runs.append((full, [full]))
                continue
            new_suite = not chunk or chunk[-1][0] != suite
            name_length = sum(len(s) + 4 for s in dict.fromkeys(s for s, _ in chunk))
            if chunk and (spent + cost > GROUP_SECONDS or
                          (new_suite and name_length + len(suite) > NAME_LENGTH)):
                chunks.append(chunk)
                chunk, spent = [], 0.0
            chunk.append((suite, full))
            spent += cost
    if chunk:
        chunks.append(chunk)
    parts = {}
    for chunk in chunks:
        for suite in dict.fromkeys(suite for suite, _ in chunk):
            parts[suite] = parts.get(suite, 0) + 1
    seen = {}
    for chunk in chunks:
        cases = [full for _, full in chunk]
        if len(cases) == 1:
            runs.append((cases[0], cases))
            continue
        names = []
        for suite in dict.fromkeys(suite for suite, _ in chunk):
            seen[suite] = seen.get(suite, 0) + 1
            names.append(f"{suite}.*" if parts[suite] == 1 else f"{suite}.*#{seen[suite]}")
        runs.append((":".join(names), cases))
    return runs


def bracket(text):
    return f"[==[{text}]==]"


def main():
    exe, test_filter, times_path, workdir, out, properties = sys.argv[1:]
    times = read_times(times_path)
    runs = groups_of(list_cases(exe, test_filter), times)
    extra = " ".join(bracket(p) for p in properties.split("|") if p)
    with open(out, "w", encoding="utf-8") as ctest:
        for name, cases in runs:
            ctest.write(f"add_test({bracket(name)} {bracket(exe)} "
                        f"{bracket('--gtest_filter=' + ':'.join(cases))})\n")
            # One case's skip says the whole process was skipped; a group's would hide the rest.
            skip = (f" SKIP_REGULAR_EXPRESSION {bracket(SKIPPED)}" if len(cases) == 1
                    else "")
            ctest.write(f"set_tests_properties({bracket(name)} PROPERTIES WORKING_DIRECTORY "
                        f"{bracket(workdir)}{skip} {extra})\n")
    with open(out.removesuffix(".cmake") + "_costs.txt", "w", encoding="utf-8") as costs:
        for name, cases in runs:
            expected = STARTUP_SECONDS + sum(times.get(case, UNKNOWN_SECONDS) for case in cases)
            costs.write(f"{name} 1 {expected:.2f}\n")


if __name__ == "__main__":
    main()
