#!/usr/bin/env python3
"""Summarises several runs of forms_bench: for each input form and corpus,
the median of the runs' module/iconv(3) ratios with the lowest and highest,
and, where the runs had a baseline (forms_bench's fourth argument), the same
for the baseline and the median of the module/baseline ratios of each run.

    forms_summary.py RUN.md [RUN.md ...]

Each RUN.md is the standard output of one forms_bench run.
"""
import statistics
import sys


def rows(path):
    """(form, corpus) -> list of the row's numeric cells, from one run."""
    found = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 6 or cells[0] in ("input form", "---") or cells[0].startswith("-"):
                continue
            if "no figure" in line:
                continue
            found[(cells[0], cells[1])] = cells
    return found


def first_number(cell):
    return float(cell.split()[0])


def spread(values):
    return f"{statistics.median(values):.2f}x ({min(values):.2f}–{max(values):.2f})"


def main(paths):
    runs = [rows(p) for p in paths]
    keys = [k for k in runs[0] if all(k in r for r in runs)]
    with_baseline = all(len(r[k]) >= 8 for r in runs for k in keys)
    corpora = list(dict.fromkeys(corpus for _, corpus in keys))
    forms = list(dict.fromkeys(form for form, _ in keys))
    print(f"Medians of {len(runs)} runs (lowest–highest).\n")
    header = "| input form | corpus | module / iconv(3) |"
    rule = "|---|---|--:|"
    if with_baseline:
        header += " baseline / iconv(3) | module / baseline |"
        rule += "--:|--:|"
    print(header)
    print(rule)
    for corpus in corpora:
        for form in forms:
            key = (form, corpus)
            if key not in keys:
                continue
            cells = [r[key] for r in runs]
            if with_baseline:
                module = [first_number(c[3]) for c in cells]
                base = [first_number(c[4]) for c in cells]
                ratio = [float(c[6]) for c in cells]
                base_ratio = [float(c[7]) for c in cells]
                gain = [m / b for m, b in zip(module, base)]
                print(f"| {form} | {corpus} | {spread(ratio)} | {spread(base_ratio)} | {spread(gain)} |")
            else:
                ratio = [float(c[5]) for c in cells]
                print(f"| {form} | {corpus} | {spread(ratio)} |")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
