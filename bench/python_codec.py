#!/usr/bin/python3
"""The Python codec against CPython's gb18030, on the benchmark corpora.

    /usr/bin/python3 bench/python_codec.py [ROUNDS]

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

The package is imported as installed; if it is not, it is built into
build/python-bench with pip (offline) first.
"""

import codecs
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


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    package = import_package()
    fast = package.codec
    codecs.register(lambda name: fast if name == "bench_fast_gb18030" else None)
    assert codecs.lookup("gb18030") is not fast
    names = {"CPython": "gb18030", "gb18030_2000": "bench-fast-gb18030"}

    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, str(ROOT / "bench" / "make_corpora.py"), tmp], check=True)
        texts = {c: (pathlib.Path(tmp) / f"{c}.ucs2be").read_bytes().decode("utf-16-be") for c in CORPORA}
    data = {c: t.encode("gb18030") for c, t in texts.items()}
    for c in CORPORA:
        assert data[c].decode(names["gb18030_2000"]) == texts[c]
        assert texts[c].encode(names["gb18030_2000"]) == data[c]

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
    print("| corpus | GB18030 bytes | operation | CPython gb18030 | gb18030_2000 | speed-up | by round |")
    print("|---|---:|---|---:|---:|---:|---:|")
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
            by_round = [a / b for a, b in zip(times[(corpus, op, "CPython")], times[(corpus, op, "gb18030_2000")])]
            verb = {"decode": "bytes.decode", "encode": "str.encode", "decode pieces": "decode, 64 KiB pieces",
                    "encode pieces": "encode, 32 Ki-character pieces"}[op]
            print(f"| {corpus} | {size:,} | {verb} | {cells[0]} | {cells[1]} | {ratio:.1f}x | "
                  f"{statistics.median(by_round):.1f}x [{min(by_round):.1f}, {max(by_round):.1f}] |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
