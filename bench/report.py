#!/usr/bin/env python3
"""Turns icv_bench's JSON (and time_cli.py's, if given) into Markdown tables.

    report.py BENCH.json [CLI.json] > table.md

MB is 10^6 bytes of input (UCS-2BE for the module; WCHAR_T or UTF-8 for the
gconv rows).  Each figure is the median of the interleaved repetitions, with
their range (lowest to highest) beside it; a ratio is one median over the
other, both from the same run on the same input.
"""

import json
import statistics
import sys

CORPUS_ORDER = ["fortunes", "manpages", "hanzi", "fourbyte", "ascii"]
CORPUS_NOTE = {
    "fortunes": "fortunes-zh, Chinese with ASCII",
    "manpages": "manpages-zh, roff source",
    "hanzi": "hanzi only",
    "fourbyte": "mostly four-byte codes",
    "ascii": "pure ASCII",
}
KERNELS = ["scalar", "sse2", "avx2", "avx512bw", "avx512vbmi2"]


def rates(bench: dict) -> dict:
    """Benchmark name -> list of bytes (or items) per second, one per repetition."""
    figures: dict = {}
    for run in bench["benchmarks"]:
        if run.get("error_occurred") or run.get("run_type") == "aggregate":
            continue
        rate = run.get("bytes_per_second", run.get("items_per_second"))
        figures.setdefault(run["run_name"], []).append(rate)
    return figures


def median(values):
    return None if not values else statistics.median(values)


def cell(values):
    if not values:
        return "n/a"
    return f"{median(values) / 1e6:,.0f} ({min(values) / 1e6:,.0f}–{max(values) / 1e6:,.0f})"


def ratio(a, b):
    return "n/a" if not a or not b else f"{median(a) / median(b):.2f}x"


def convert_table(figures: dict, mode: str, title: str) -> list[str]:
    def get(corpus, peer):
        return figures.get(f"{mode}/{corpus}/{peer}")

    lines = [f"**{title}**", "",
             "| corpus | module (dispatched) | " + " | ".join(KERNELS) + " | previous loop | glibc iconv(3) | ICU "
             "| module / glibc | module / ICU | slowest kernel / previous |",
             "|---|" + "--:|" * (len(KERNELS) + 7)]
    for corpus in CORPUS_ORDER:
        module, glibc, icu, previous = (get(corpus, p) for p in ("module", "glibc", "icu", "previous"))
        kernels = [get(corpus, f"module-{k}") for k in KERNELS]
        present = [k for k in kernels if k]
        slowest = min(present, key=median) if present else None
        lines.append(f"| {corpus} ({CORPUS_NOTE[corpus]}) | {cell(module)} | "
                     + " | ".join(cell(k) for k in kernels)
                     + f" | {cell(previous)} | {cell(glibc)} | {cell(icu)} | {ratio(module, glibc)} | "
                     f"{ratio(module, icu)} | {ratio(slowest, previous)} |")
    return lines + [""]


def gconv_table(figures: dict) -> list[str]:
    lines = ["**Stock iconv(3) to GB18030-2000 through the gconv step, against glibc's GB18030**", "",
             "| corpus | from | step | glibc GB18030 | step / glibc |", "|---|---|--:|--:|--:|"]
    for corpus in CORPUS_ORDER:
        for form, name in (("wchar_t", "WCHAR_T (UCS-4)"), ("utf8", "UTF-8")):
            step = figures.get(f"gconv/{corpus}/{form}/step")
            glibc = figures.get(f"gconv/{corpus}/{form}/glibc")
            if step or glibc:
                lines.append(f"| {corpus} | {name} | {cell(step)} | {cell(glibc)} | {ratio(step, glibc)} |")
    return lines + [""]


def cli_table(runs: list) -> list[str]:
    lines = ["**End to end: the command-line converters** (best of five runs)", "",
             "| input | icvconv MB/s | iconv(1) MB/s | uconv MB/s | icvconv / iconv(1) | icvconv / uconv |",
             "|---|--:|--:|--:|--:|--:|"]
    by_corpus: dict = {}
    for run in runs:
        by_corpus.setdefault((run["corpus"], run["bytes"]), {})[run["tool"]] = (
            run["bytes"] / run["seconds"])
    for (corpus, size), tools in by_corpus.items():
        mine, iconv, uconv = (tools.get(t) for t in ("icvconv", "iconv(1)", "uconv"))
        fmt = lambda r: "n/a" if r is None else f"{r / 1e6:,.0f}"
        rat = lambda a, b: "n/a" if a is None or b is None else f"{a / b:.2f}x"
        lines.append(f"| {corpus} ({size / 1e6:.0f} MB) | {fmt(mine)} | {fmt(iconv)} | "
                     f"{fmt(uconv)} | {rat(mine, iconv)} | {rat(mine, uconv)} |")
    return lines + [""]


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        bench = json.load(f)
    context = bench.get("context", {})
    figures = rates(bench)
    lines = [f"CPU {context.get('cpu_model', '?')}, {context.get('os_kernel', '?')}, "
             f"dispatched kernel: {context.get('dispatched_kernel', '?')}. "
             "MB/s, median (lowest–highest) of the repetitions.", ""]
    lines += convert_table(figures, "convert", "Whole buffer: one call per corpus")
    lines += convert_table(figures, "convert64", "Small buffers: 64 bytes of output space per call, "
                           "all the rest of the input offered to each call")
    lines += convert_table(figures, "short", "Short calls: 32 bytes of input and 64 bytes of output "
                           "space per call")
    ascii_module, memcpy = figures.get("convert/ascii/module"), figures.get("convert/ascii/memcpy")
    if ascii_module and memcpy:
        lines += [f"Pure ASCII against `memcpy` of the same number of output bytes (MB/s of the "
                  f"conversion's input): module {cell(ascii_module)}, memcpy {cell(memcpy)}; the "
                  f"copy is {median(memcpy) / median(ascii_module):.2f}x as fast.", ""]
    lines += gconv_table(figures)
    lookup = figures.get("lookup/get_gbk_by_unicode")
    if lookup:
        lines += [f"Lookup alone: `get_gbk_by_unicode` over U+0080..U+FFFF, "
                  f"{median(lookup) / 1e6:,.1f} million lookups/s ({1e9 / median(lookup):.1f} ns each).", ""]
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
