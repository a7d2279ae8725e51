#!/usr/bin/python3
"""The Python codec against CPython's gb18030, on the benchmark corpora.

    /usr/bin/python3 bench/python_codec.py [ROUNDS] [PREVIOUS_CODEC.so]

Makes the corpora with bench/make_corpora.py (Debian's fortunes-zh and
manpages-zh), and times bytes.decode and str.encode of each whole corpus
with CPython's gb18030 codec and with gb18030_2000's, both looked up by name
as any caller would; and the same in pieces of 64 KiB of bytes or 32 Ki
characters through each codec's incremental decoder and encoder, as
io.TextIOWrapper, pandas and Dask feed a codec. Interleaved rounds (default
15), each round running every case in a fresh random order, the two codecs
of a case one right after the other (in a random order of the two), so that
both meet the same load of a shared machine. Prints a Markdown table of the
medians, their spread (the lowest and highest round), the speed-up (the
ratio of the medians) and the speed-up round by round (the median of the
rounds' ratios, with the lowest and highest).

PREVIOUS_CODEC.so, when given, is the extension (gb18030_2000/_codec*.so) of
an earlier build, timed in the same rounds as a third codec, "previous",
next to the other two of each case; the table then also has its medians and
the speed-up of this build over it, round by round.

The package is imported as installed; if it is not, it is built into
build/python-bench with pip (offline) first.
"""

import codecs
import importlib.machinery
import importlib.util
import pathlib
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPORA = ("fortunes", "manpages", "hanzi", "fourbyte", "ascii")
PIECE_BYTES = 64 * 1024
PIECE_CHARS = 32 * 1024


def import_package():
    try:
        import gb18030_2000
    except ImportError:
        target = ROOT / "build" / "python-bench" / "site"
        if not (target / "gb18030_2000").is_dir():
            subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index",
                            "--target", str(target), str(ROOT)], check=True,
                           env={"ICV_PY_BUILD_BASE": str(ROOT / "build" / "python-bench" / "setuptools"),
                                "PATH": "/usr/bin:/bin"})
        sys.path.insert(0, str(target))
        import gb18030_2000
    return gb18030_2000


def previous_codec(package, path):
    """The 2000 codec of an earlier build's extension, loaded under a name of its own."""
    name = "bench_previous._codec"
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_file_location(name, path, loader=loader))
    loader.exec_module(module)
    return package._make_codec_info(module, 0, "2000")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    package = import_package()
    fast = package.codec
    codecs.register(lambda name: fast if name == "bench_fast_gb18030" else None)
    assert codecs.lookup("gb18030") is not fast
    names = {"CPython": "gb18030", "gb18030_2000": "bench-fast-gb18030"}
    if len(sys.argv) > 2:
        previous = previous_codec(package, sys.argv[2])
        codecs.register(lambda name: previous if name == "bench_previous_gb18030" else None)
        names["previous"] = "bench-previous-gb18030"

    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_corpora.py"), tmp], check=True)
        texts = {c: (pathlib.Path(tmp) / f"{c}.ucs2be").read_bytes().decode("utf-16-be") for c in CORPORA}
    data = {c: t.encode("gb18030") for c, t in texts.items()}
    for c in CORPORA:
        for impl in names:
            assert data[c].decode(names[impl]) == texts[c]
            assert texts[c].encode(names[impl]) == data[c]

    byte_pieces = {c: [d[i:i + PIECE_BYTES] for i in range(0, len(d), PIECE_BYTES)] for c, d in data.items()}
    text_pieces = {c: [t[i:i + PIECE_CHARS] for i in range(0, len(t), PIECE_CHARS)] for c, t in texts.items()}
    ops = ("decode", "encode", "decode pieces", "encode pieces")
    cases = [(c, op) for c in CORPORA for op in ops]
    times = {(c, op, impl): [] for c, op in cases for impl in names}
    rng = random.Random(18030)
    for _ in range(rounds):
        rng.shuffle(cases)
        for corpus, op, impl in ((c, op, impl) for c, op in cases for impl in rng.sample(list(names), len(names))):
            name = names[impl]
            if op == "decode":
                source = data[corpus]
                start = time.perf_counter_ns()
                source.decode(name)
            elif op == "encode":
                source = texts[corpus]
                start = time.perf_counter_ns()
                source.encode(name)
            elif op == "decode pieces":
                pieces = byte_pieces[corpus]
                start = time.perf_counter_ns()
                decoder = codecs.getincrementaldecoder(name)()
                for piece in pieces:
                    decoder.decode(piece)
                decoder.decode(b"", True)
            else:
                pieces = text_pieces[corpus]
                start = time.perf_counter_ns()
                encoder = codecs.getincrementalencoder(name)()
                for piece in pieces:
                    encoder.encode(piece)
            times[(corpus, op, impl)].append(time.perf_counter_ns() - start)

    print(f"Python {platform.python_version()} ({sys.executable}), {rounds} interleaved rounds; "
          "MB/s of GB18030 bytes, median [lowest, highest round]\n")
    over_previous = "previous" in names
    print("| corpus | GB18030 bytes | operation | CPython gb18030 | gb18030_2000 | speed-up | by round |"
          + (" previous | over previous, by round |" if over_previous else ""))
    print("|---|---:|---|---:|---:|---:|---:|" + ("---:|---:|" if over_previous else ""))
    for corpus in CORPORA:
        size = len(data[corpus])
        for op in ops:
            cells = []
            medians = {}
            for impl in names:
                t = times[(corpus, op, impl)]
                medians[impl] = statistics.median(t)
                rate = lambda ns: size / ns * 1e3  # noqa: E731 (bytes per ns to MB/s)
                cells.append(f"{rate(medians[impl]):,.0f} [{rate(max(t)):,.0f}, {rate(min(t)):,.0f}]")
            ratio = medians["CPython"] / medians["gb18030_2000"]

            def by_round(slower, faster, digits):
                r = [a / b for a, b in zip(times[(corpus, op, slower)], times[(corpus, op, faster)])]
                return f"{statistics.median(r):.{digits}f}x [{min(r):.{digits}f}, {max(r):.{digits}f}]"
            verb = {"decode": "bytes.decode", "encode": "str.encode", "decode pieces": "decode, 64 KiB pieces",
                    "encode pieces": "encode, 32 Ki-character pieces"}[op]
            row = (f"| {corpus} | {size:,} | {verb} | {cells[0]} | {cells[1]} | {ratio:.1f}x | "
                   f"{by_round('CPython', 'gb18030_2000', 1)} |")
            if over_previous:
                row += f" {cells[2]} | {by_round('previous', 'gb18030_2000', 2)} |"
            print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
