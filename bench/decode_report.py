#!/usr/bin/env python3
"""Turns decode_bench's JSON into a Markdown table of medians and spreads.

    decode_report.py BENCH.json > table.md

MB is 10^6 bytes of GB18030 input. Each row gives, for our converter and
glibc's on the same corpus and output form, the median throughput over the
interleaved repetitions and its spread (lowest to highest repetition), and
the ratio of the two within each repetition, median and spread: each
repetition timed both sides in turns under the same load.
"""

import json
import statistics
import sys

CORPORA = [("fortunes", "fortunes-zh"), ("manpages", "manpages-zh"), ("hanzi", "hanzi only")]
MODULE_FORMS = ["UTF-8", "UTF-16BE", "UTF-16LE", "UCS-2BE", "UCS-2LE"]
GCONV_FORMS = [("WCHAR_T", "WCHAR_T (INTERNAL: the step alone)"), ("UTF-8", "UTF-8")]


def repetitions(bench: dict) -> dict:
    """Pair name -> {counter: [value of each repetition]}."""
    figures: dict = {}
    for run in bench["benchmarks"]:
        if run.get("error_occurred") or run.get("run_type") == "aggregate":
            continue
        name = run["run_name"].removesuffix("/real_time")
        slot = figures.setdefault(name, {"ours_MBps": [], "glibc_MBps": [], "ratio": []})
        for counter in slot:
            slot[counter].append(run[counter])
    return figures


def cell(values, fmt="{:,.0f}", suffix=""):
    if not values:
        return "n/a"
    return (fmt.format(statistics.median(values)) + suffix +
            f" ({fmt.format(min(values))}–{fmt.format(max(values))})")


def table(figures, kind, forms, ours_title, theirs_title):
    lines = [f"| corpus | output | {ours_title} MB/s | {theirs_title} MB/s | ratio |",
             "|---|---|--:|--:|--:|"]
    for corpus, note in CORPORA:
        for form, form_note in forms:
            f = figures.get(f"{kind}/{form}/{corpus}", {})
            lines.append(f"| {corpus} ({note}) | {form_note} | {cell(f.get('ours_MBps'))} | "
                         f"{cell(f.get('glibc_MBps'))} | {cell(f.get('ratio'), '{:.2f}', 'x')} |")
    return lines + [""]


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        bench = json.load(f)
    figures = repetitions(bench)
    reps = max((len(v["ratio"]) for v in figures.values()), default=0)
    kernel = bench.get("context", {}).get("decoding_kernel", "?")
    lines = [f"Median of {reps} repetitions, (lowest–highest) beside it; each repetition "
             f"times both sides in turns. Decoding kernel: {kernel}.", "",
             "**Decoder modules against glibc's iconv(3) from GB18030 into the same form**", ""]
    lines += table(figures, "module", [(f, f) for f in MODULE_FORMS], "GBK%form.so",
                   "glibc iconv(3)")
    lines += ["**iconv(3) from GB18030-2000 through the gconv step against glibc's own "
              "GB18030**", ""]
    lines += table(figures, "gconv", GCONV_FORMS, "GB18030-2000 step", "glibc GB18030")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
