#!/usr/bin/env python3
"""Times icvconv against iconv(1) and uconv end to end, UCS-2BE to GB18030.

    time_cli.py CORPUS_DIR MODULE_DIR ICVCONV OUT.json

Each corpus is repeated to some tens of megabytes so that process start-up
does not hide the conversion.  icvconv's output must equal the 2000 edition's
bytes, as Python's gb18030 codec writes them: Python 3.11's codec follows that
edition on the whole BMP, while other versions follow later editions on a few
rows (tools/gen_unicode_gbk_tab.py pins those rows for the table).  A mismatch
gets no figure and exit status 1.  Every tool writes to /dev/null;
the figure is the best wall time of a few runs, as MB (10^6 bytes) of
UCS-2BE input per second.
"""

import json
import pathlib
import subprocess
import sys
import time

CORPORA = {"fortunes": 20, "manpages": 4}  # corpus and how often it is repeated
RUNS = 5


def best_time(command: list[str]) -> float:
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    corpus_dir, module_dir, icvconv, out_json = sys.argv[1:]
    results = []
    exact = True
    for name, repeat in CORPORA.items():
        text = (pathlib.Path(corpus_dir) / f"{name}.ucs2be").read_bytes()
        big = pathlib.Path(corpus_dir) / f"{name}-x{repeat}.ucs2be"
        big.write_bytes(text * repeat)
        tools = {
            "icvconv": [icvconv, "--module-dir", module_dir, "-f", "UCS-2BE", "-t", "GB18030-2000", str(big)],
            "iconv(1)": ["iconv", "-f", "UCS-2BE", "-t", "GB18030", str(big)],
            "uconv": ["uconv", "-f", "UTF-16BE", "-t", "gb18030", str(big)],
        }
        expected = (text * repeat).decode("utf-16-be").encode("gb18030")
        produced = subprocess.run(tools["icvconv"], capture_output=True).stdout
        if produced != expected:
            print(f"{name}: icvconv output differs from the reference; no figure",
                  file=sys.stderr)
            exact = False
            del tools["icvconv"]
        for tool, command in tools.items():
            seconds = best_time(command)
            results.append({"corpus": big.stem, "tool": tool, "bytes": len(text) * repeat,
                            "seconds": seconds})
        big.unlink()
    pathlib.Path(out_json).write_text(json.dumps(results, indent=1))
    return 0 if exact else 1


if __name__ == "__main__":
    sys.exit(main())
