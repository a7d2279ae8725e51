#!/usr/bin/env python3
"""Times recoding GB18030-2000 to GB18030-2022 against decoding it to UTF-8.

    time_migration.py ICVCONV CORPUS_DIR RUNS

CORPUS_DIR holds NAME.gb for the corpora of make_corpora.py, converted to
GB18030-2000 (icvconv -f UCS-2BE -t GB18030-2000). Each is repeated to about
40 MB (NAME.big.gb, written once); the two conversions run in turn, RUNS
times each, with output to /dev/null and then to a file (CORPUS_DIR/out.tmp).
Prints the median and the range of MB (10^6 bytes) of input per second.
Modules are taken from the build tree that holds ICVCONV.
"""
import statistics, subprocess, sys, time, pathlib, os
icv = sys.argv[1]; corp = pathlib.Path(sys.argv[2]); runs = int(sys.argv[3])
os.environ["ICV_MODULE_PATH"] = str(pathlib.Path(icv).parent.parent)
for name in ["fortunes", "manpages", "hanzi", "fourbyte", "ascii"]:
    src = corp / f"{name}.gb"
    data = src.read_bytes()
    big = corp / f"{name}.big.gb"
    if not big.exists():
        big.write_bytes(data * max(1, 40_000_000 // len(data)))
    size = big.stat().st_size
    for sink in ["/dev/null", "file"]:
        times = {"2022": [], "utf8": []}
        for _ in range(runs):
            for key, to in (("2022", "GB18030-2022"), ("utf8", "UTF-8")):
                out = open("/dev/null", "wb") if sink == "/dev/null" else open(corp / "out.tmp", "wb")
                t = time.perf_counter()
                subprocess.run([icv, "-f", "GB18030-2000", "-t", to, str(big)], stdout=out, check=True)
                times[key].append(time.perf_counter() - t)
                out.close()
        def fmt(v):
            mbs = [size / x / 1e6 for x in v]
            return f"{statistics.median(mbs):7.0f} MB/s [{min(mbs):.0f}..{max(mbs):.0f}]"
        print(f"{name:9s} {size/1e6:5.1f} MB  {sink:9s}  ->2022 {fmt(times['2022'])}   ->UTF-8 {fmt(times['utf8'])}", flush=True)
