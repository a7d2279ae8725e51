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
would not be a reference.

Usage: make_reference.py OUTDIR
"""

import pathlib
import sys


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)

    # The rows where later editions differ from 2000 in both directions.
    edition = {"\u1e3f": b"\x81\x35\xf4\x37", "\ue7c7": b"\xa8\xbc"}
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
