#!/usr/bin/env python3
"""Times commands against each other in interleaved rounds.

    interleave.py ROUNDS OUTPUT LABEL=COMMAND...

OUTPUT is null (standard output to /dev/null), file (a regular file,
emptied before each run and opened without truncation, as
bench/cli-vs-iconv.sh does; OUTFILE= names it, default
build/bench-cli/interleave.out) or pipe (read by cat into /dev/null).
Each round runs every command once, in the order given, after one round
that is not counted; so every comparison is between runs a fraction of a
second apart.  Prints, for each command, the median wall time with the
lowest and highest in brackets, and the median and range of its ratio to
the first command's time in the same round.  Checks nothing about the
outputs: compare them first.
"""

import os
import pathlib
import shlex
import statistics
import subprocess
import sys
import time


def run_once(command: list[str], output: str, outfile: pathlib.Path) -> float:
    start = 0
    if output == "pipe":
        start = time.perf_counter_ns()
        producer = subprocess.Popen(command, stdout=subprocess.PIPE)
        reader = subprocess.Popen(["cat"], stdin=producer.stdout, stdout=subprocess.DEVNULL)
        producer.stdout.close()
        producer.wait()
        reader.wait()
    else:
        if output == "file":
            outfile.write_bytes(b"")
            sink = open(outfile, "r+b")
        else:
            sink = open(os.devnull, "wb")
        with sink:
            start = time.perf_counter_ns()
            subprocess.run(command, stdout=sink, check=False)
    return (time.perf_counter_ns() - start) / 1e6


def main() -> int:
    if len(sys.argv) < 4 or sys.argv[2] not in ("null", "file", "pipe") or not sys.argv[1].isdigit():
        print(__doc__, file=sys.stderr)
        return 2
    rounds, output = int(sys.argv[1]), sys.argv[2]
    commands = []
    for arg in sys.argv[3:]:
        label, _, command = arg.partition("=")
        commands.append((label, shlex.split(command)))
    root = pathlib.Path(__file__).resolve().parent.parent
    outfile = pathlib.Path(os.environ.get("OUTFILE", root / "build" / "bench-cli" / "interleave.out"))
    outfile.parent.mkdir(parents=True, exist_ok=True)
    times = {label: [] for label, _ in commands}
    for r in range(rounds + 1):
        for label, command in commands:
            ms = run_once(command, output, outfile)
            if r != 0:
                times[label].append(ms)
    if output == "file":
        outfile.unlink(missing_ok=True)
    first = commands[0][0]
    for label, _ in commands:
        t = times[label]
        ratios = [a / b for a, b in zip(t, times[first])]
        print(f"{label:<20} {statistics.median(t):8.1f} ms [{min(t):.1f}-{max(t):.1f}]  "
              f"/ {first}: {statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
