#!/usr/bin/env python3
"""Turns decode_bench's JSON into a Markdown table of medians and spreads.

    decode_report.py BENCH.json > table.md

MB is 10^6 bytes of GB18030 input. Each row gives, for our converter and
glibc's on the same corpus and output form, the median throughput over the
interleaved repetitions and its spread (lowest to highest repetition), and
the ratio of the two medians.
"""

import json
import statistics
import sys

CORPORA = [("fortunes", "fortunes-zh"), ("manpages", "manpages-zh"), ("hanzi", "hanzi only")]
MODULE_FORMS = ["UTF-8", "UTF-16BE", "UTF-16LE", "UCS-2BE", "UCS-2LE"]
GCONV_FORMS = [("WCHAR_T", "WCHAR_T (INTERNAL: the step alone)"), ("UTF-8", "UTF-8")]


def rates(bench: dict) -> dict:
    """Benchmark name -> the MB/s of each of its repetitions."""
    figures: dict = {}
    for run in bench["benchmarks"]:
        if run.get("error_occurred") or run.get("run_type") == "aggregate":
            continue
        name = run["run_name"].removesuffix("/real_time")
        figures.setdefault(name, []).append(run["bytes_per_second"] / 1e6)
    return figures


def cell(values):
    if not values:
        return "n/a"
    return f"{statistics.median(values):,.0f} ({min(values):,.0f}–{max(values):,.0f})"


def ratio(ours, theirs):
    if not ours or not theirs:
        return "n/a"
    return f"{statistics.median(ours) / statistics.median(theirs):.2f}x"


def table(figures, kind, forms, ours_label, ours_title, theirs_title):
    lines = [f"| corpus | output | {ours_title} MB/s | {theirs_title} MB/s | ratio of medians |",
             "|---|---|--:|--:|--:|"]
    for corpus, note in CORPORA:
        for form, form_note in forms:
            ours = figures.get(f"{kind}/{form}/{corpus}/{ours_label}")
            theirs = figures.get(f"{kind}/{form}/{corpus}/glibc")
            lines.append(f"| {corpus} ({note}) | {form_note} | {cell(ours)} | {cell(theirs)} | "
                         f"{ratio(ours, theirs)} |")
    return lines + [""]


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        figures = rates(json.load(f))
    reps = max((len(v) for v in figures.values()), default=0)
    lines = [f"Median of {reps} interleaved repetitions, (lowest–highest) beside it.", "",
             "**Decoder modules against glibc's iconv(3) from GB18030 into the same form**", ""]
    lines += table(figures, "module", [(f, f) for f in MODULE_FORMS], "module", "GBK%form.so",
                   "glibc iconv(3)")
    lines += ["**iconv(3) from GB18030-2000 through the gconv step against glibc's own "
              "GB18030**", ""]
    lines += table(figures, "gconv", GCONV_FORMS, "step", "GB18030-2000 step",
                   "glibc GB18030")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
