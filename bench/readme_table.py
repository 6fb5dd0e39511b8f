#!/usr/bin/env python3
"""Prints README's performance table from the benchmarks' RESULTS.md files.

    bench/readme_table.py                 prints the table
    bench/readme_table.py --check README.md
                                          fails when README's table differs
    bench/readme_table.py --update README.md
                                          writes the table into README

Each bench/*/RESULTS.md ends with a section "## In the README": a table with
the columns what | measured on | figure | reproduce, one row per figure, the
second column naming the type of resource (or data) the figure was measured
on. The table printed is those rows, folder by folder in the order below
(folders not named come after them, alphabetically). In README the table
stands between the two marker lines BEGIN and END.
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ORDER = ["build", "linker", "cache", "watch", "codec", "diskarch", "engine", "pixbake", "projview"]
SECTION = "## In the README"
COLUMNS = ["what", "measured on", "figure", "reproduce"]
BEGIN = "<!-- performance table: made by bench/readme_table.py from bench/*/RESULTS.md -->"
END = "<!-- end of the performance table -->"


def cells(line):
    """The cells of a table row; a "|" written as "\\|" stays in its cell."""
    return [c.strip() for c in re.split(r"(?<!\\)\|", line.strip().strip("|"))]


def rows_of(path):
    """The rows of the file's README section, or an error text."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if SECTION not in lines:
        return []
    at = lines.index(SECTION) + 1
    while at < len(lines) and not lines[at].startswith("|"):
        at += 1
    table = []
    while at < len(lines) and lines[at].startswith("|"):
        table.append(lines[at])
        at += 1
    if len(table) < 2 or [c.lower() for c in cells(table[0])] != COLUMNS:
        raise SystemExit(f"readme_table.py: {path}: the table of '{SECTION}' must have the columns "
                         + " | ".join(COLUMNS))
    rows = table[2:]
    for row in rows:
        found = cells(row)
        if len(found) != len(COLUMNS) or not all(found):
            raise SystemExit(f"readme_table.py: {path}: a row needs {len(COLUMNS)} filled cells: {row}")
    return rows


def table():
    folders = sorted(d for d in os.listdir(HERE) if os.path.isfile(os.path.join(HERE, d, "RESULTS.md")))
    folders = [d for d in ORDER if d in folders] + [d for d in folders if d not in ORDER]
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for folder in folders:
        lines += rows_of(os.path.join(HERE, folder, "RESULTS.md"))
    return "\n".join(lines) + "\n"


def with_table(readme_text, made):
    if readme_text.count(BEGIN) != 1 or readme_text.count(END) != 1:
        raise SystemExit("readme_table.py: README needs the two marker lines once each:\n" + BEGIN + "\n" + END)
    head, rest = readme_text.split(BEGIN)
    _, tail = rest.split(END)
    return head + BEGIN + "\n" + made + END + tail


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--check", metavar="README")
    group.add_argument("--update", metavar="README")
    args = parser.parse_args()
    made = table()
    if not args.check and not args.update:
        sys.stdout.write(made)
        return
    path = args.check or args.update
    with open(path, encoding="utf-8") as f:
        old = f.read()
    new = with_table(old, made)
    if args.check:
        if new != old:
            sys.exit(f"readme_table.py: the performance table in {path} is not the one bench/*/RESULTS.md give; "
                     f"run bench/readme_table.py --update {path}")
        return
    if new != old:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)


if __name__ == "__main__":
    main()
