#!/usr/bin/env python3
"""Writes the benchmark corpora as UCS-2BE files into a directory.

    make_corpora.py OUTDIR

fortunes  Debian's fortunes-zh (chinese, song100, tang300): Chinese prose and
          poems with ASCII punctuation, spaces and newlines.
manpages  Debian's manpages-zh, the zh_CN pages: roff source, so long ASCII
          runs between Chinese ones.
hanzi     the CJK ideographs of the fortunes corpus, in order, nothing else.
fourbyte  Latin letters with diacritics and symbols, picked by a fixed
          pseudo-random sequence; most of them have four-byte codes.
ascii     the ASCII characters of the manpages corpus, nothing else.

Characters beyond the BMP cannot be written in UCS-2 and are dropped, as are
U+FFFE/U+FFFF and lone surrogates (none occur in the sources; the drop only
keeps the corpora valid input for every converter).  Each file is capped so
that every converter's figure is a memory-resident one.
"""

import gzip
import pathlib
import sys

FORTUNES = pathlib.Path("/usr/share/games/fortunes")
MANPAGES = pathlib.Path("/usr/share/man/zh_CN")
CAP_UNITS = 4 * 1024 * 1024  # 8 MiB of UCS-2BE per corpus at most


def bmp_only(text: str) -> str:
    return "".join(c for c in text
                   if ord(c) <= 0xFFFD and not 0xD800 <= ord(c) <= 0xDFFF)


def fortunes_text() -> str:
    parts = []
    for name in ("chinese", "song100", "tang300"):
        parts.append((FORTUNES / name).read_text(encoding="utf-8"))
    return "".join(parts)


def manpages_text() -> str:
    parts = []
    for page in sorted(MANPAGES.rglob("*.gz")):
        raw = gzip.decompress(page.read_bytes())
        try:
            parts.append(raw.decode("utf-8"))
        except UnicodeDecodeError:
            continue  # a few pages are in a legacy encoding; skip them whole
    return "".join(parts)


def fourbyte_text(units: int) -> str:
    pool = [c for lo, hi in ((0x00C0, 0x024F),   # Latin-1 letters, Extended-A/B
                             (0x1E00, 0x1EFF),   # Latin Extended Additional
                             (0x2190, 0x22FF),   # arrows, mathematical operators
                             (0x2600, 0x26FF))   # miscellaneous symbols
            for c in range(lo, hi + 1)]
    state = 12345
    out = []
    for i in range(units):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(" " if i % 8 == 7 else chr(pool[(state >> 8) % len(pool)]))
    return "".join(out)


def write(outdir: pathlib.Path, name: str, text: str) -> None:
    text = bmp_only(text)[:CAP_UNITS]
    (outdir / f"{name}.ucs2be").write_bytes(text.encode("utf-16-be"))


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = pathlib.Path(sys.argv[1])
    outdir.mkdir(parents=True, exist_ok=True)
    fortunes = fortunes_text()
    manpages = manpages_text()
    write(outdir, "fortunes", fortunes)
    write(outdir, "manpages", manpages)
    write(outdir, "hanzi", "".join(c for c in fortunes if 0x4E00 <= ord(c) <= 0x9FFF))
    write(outdir, "fourbyte", fourbyte_text(1 << 20))
    write(outdir, "ascii", "".join(c for c in manpages if ord(c) < 0x80))
    return 0


if __name__ == "__main__":
    sys.exit(main())
