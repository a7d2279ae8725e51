#!/usr/bin/env python3
"""Write the reference files for the tests of the Unicode forms.

Every character each form can carry, encoded by Python's own codecs, and
what Python's gb18030 codec makes of it:

  scalars.utf-8, scalars.utf-16be, scalars.utf-16le, scalars.utf-16
      every scalar value U+0000..U+10FFFF except U+FFFE and U+FFFF, in
      order; the UTF-16 file starts with the byte-order mark that Python's
      "utf-16" codec writes (this machine's order)
  scalars.gb18030
      the same characters through Python's gb18030 codec
  units.ucs-2be, units.ucs-2le
      every 16-bit unit except 0xFFFE and 0xFFFF, surrogates included
  units.gb18030
      the same, with "??" for each surrogate unit, which has no code

The converters follow the 2000 edition of GB18030; Python's codec does too,
and the script stops with an error if it does not, since then the files
would not be a reference. Which rows to check, and their 2000 codes, come
from tools/gen_unicode_gbk_tab.py.

Usage: make_reference.py OUTDIR
"""

import pathlib
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import gen_unicode_gbk_tab as gen  # noqa: E402


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)

    # The rows where the 2005 edition, and so every later one, differs from
    # 2000 in both directions, with their 2000 codes: the generator's list
    # and table, not a copy of them.
    rows = dict(gen.build())
    edition = {chr(cp): gen.code_bytes(rows[cp]) for cp in gen.edition_differences(2005)}
    for ch, code in edition.items():
        got = ch.encode("gb18030")
        if got != code:
            sys.exit(f"make_reference.py: Python's gb18030 codec gives U+{ord(ch):04X} "
                     f"{got.hex(' ')}, not the 2000 edition's {code.hex(' ')}")

    scalars = "".join(chr(c) for c in range(0x110000)
                      if not 0xD800 <= c <= 0xDFFF and c not in (0xFFFE, 0xFFFF))
    files = {
        "scalars.utf-8": scalars.encode("utf-8"),
        "scalars.utf-16be": scalars.encode("utf-16-be"),
        "scalars.utf-16le": scalars.encode("utf-16-le"),
        "scalars.utf-16": scalars.encode("utf-16"),
        "scalars.gb18030": scalars.encode("gb18030"),
    }
    units = "".join(chr(c) for c in range(0x10000) if c not in (0xFFFE, 0xFFFF))
    files["units.ucs-2be"] = units.encode("utf-16-be", "surrogatepass")
    files["units.ucs-2le"] = units.encode("utf-16-le", "surrogatepass")
    files["units.gb18030"] = b"".join(
        b"??" if 0xD800 <= ord(ch) <= 0xDFFF else ch.encode("gb18030") for ch in units)

    for name, data in files.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
