#!/usr/bin/env python3
"""Turns gbk_bench's JSON (and time_cli.py's, if given) into Markdown tables.

    report.py BENCH.json [CLI.json] > table.md

MB is 10^6 bytes of UCS-2BE input.  A ratio is the module's throughput over
the peer's, measured in the same run on the same input.
"""

import json
import sys

CORPUS_ORDER = ["fortunes", "manpages", "hanzi", "fourbyte", "ascii"]
CORPUS_NOTE = {
    "fortunes": "fortunes-zh, Chinese with ASCII",
    "manpages": "manpages-zh, roff source",
    "hanzi": "hanzi only",
    "fourbyte": "mostly four-byte codes",
    "ascii": "pure ASCII",
}


def best_rates(bench: dict) -> dict:
    """Benchmark name -> best bytes (or items) per second over its repetitions.

    The machine is shared and its speed swings by up to a factor of two from
    one second to the next; the best of interleaved repetitions is the figure
    that such swings disturb least, and every converter is treated alike.
    """
    figures: dict = {}
    for run in bench["benchmarks"]:
        if run.get("error_occurred") or run.get("run_type") == "aggregate":
            continue
        rate = run.get("bytes_per_second", run.get("items_per_second"))
        figures[run["run_name"]] = max(rate, figures.get(run["run_name"], 0.0))
    return figures


def mb(rate):
    return "n/a" if rate is None else f"{rate / 1e6:,.0f}"


def ratio(a, b):
    return "n/a" if a is None or b is None else f"{a / b:.2f}x"


def convert_table(figures: dict, mode: str, title: str) -> list[str]:
    lines = [f"**{title}**", "",
             "| corpus | module MB/s | glibc iconv(3) MB/s | ICU MB/s | module / glibc | module / ICU |",
             "|---|--:|--:|--:|--:|--:|"]
    for corpus in CORPUS_ORDER:
        module, glibc, icu = (figures.get(f"{mode}/{corpus}/{peer}")
                              for peer in ("module", "glibc", "icu"))
        lines.append(f"| {corpus} ({CORPUS_NOTE[corpus]}) | {mb(module)} | {mb(glibc)} | "
                     f"{mb(icu)} | {ratio(module, glibc)} | {ratio(module, icu)} |")
    return lines + [""]


def cli_table(runs: list) -> list[str]:
    lines = ["**End to end: the command-line converters**", "",
             "| input | icvconv MB/s | iconv(1) MB/s | uconv MB/s | icvconv / iconv(1) | icvconv / uconv |",
             "|---|--:|--:|--:|--:|--:|"]
    by_corpus: dict = {}
    for run in runs:
        by_corpus.setdefault((run["corpus"], run["bytes"]), {})[run["tool"]] = (
            run["bytes"] / run["seconds"])
    for (corpus, size), tools in by_corpus.items():
        mine, iconv, uconv = (tools.get(t) for t in ("icvconv", "iconv(1)", "uconv"))
        lines.append(f"| {corpus} ({size / 1e6:.0f} MB) | {mb(mine)} | {mb(iconv)} | "
                     f"{mb(uconv)} | {ratio(mine, iconv)} | {ratio(mine, uconv)} |")
    return lines + [""]


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        figures = best_rates(json.load(f))
    lines = convert_table(figures, "convert", "Whole buffer: one call per corpus")
    lines += convert_table(figures, "convert64",
                           "Small buffers: 64 bytes of output space per call")
    lookup = figures.get("lookup/get_gbk_by_unicode")
    if lookup is not None:
        lines += [f"Lookup alone: `get_gbk_by_unicode` over U+0080..U+FFFF, "
                  f"{lookup / 1e6:,.1f} million lookups/s ({1e9 / lookup:.1f} ns each).", ""]
    if len(sys.argv) == 3:
        with open(sys.argv[2]) as f:
            lines += cli_table(json.load(f))
    else:
        lines += ["End to end (icvconv against iconv(1) and uconv): not run, "
                  "icvconv was not built.", ""]
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
