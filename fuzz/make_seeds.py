#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/corpus/ (files named seed-*).

The fuzz targets take their choices from the end of the data and their
payload from the front (see fuzz_input.h); this script lays seeds out that
way, so that each one starts the fuzzer on a known kind of text.
    python3 fuzz/make_seeds.py fuzz/corpus
"""
import os
import sys


def choice(value, hi):
    """The bytes that make FuzzInput.choose(0, hi) return value, in file order."""
    width = 1
    while (1 << (8 * width)) - 1 < hi:
        width += 1
    raw = value.to_bytes(width, "big")
    return raw[::-1]  # read from the end, most significant byte first


def convert_seed(units, calls=(), odd=b""):
    """Text of UCS-2BE units, then one (avail, space, reset) per call."""
    text = b"".join(u.to_bytes(2, "big") for u in units) + odd
    controls = b""
    for avail, space, reset in calls:
        # choose() pops from the end: the first call's choices are last.
        controls = choice(7 if reset else 0, 7) + choice(space, 330) + choice(avail, 80) + controls
    return text + controls + choice(len(text), 4096)


def lookup_seed(records):
    """(code point, shape, space, index, code, space) per record."""
    data = b""
    for u, shape, space, index, code, space2 in records:
        data = (choice(space2, 6) + choice(code, 2**64 - 1) + choice(index & 0xFFFFFFFF, 2**32 - 1)
                + choice(space, 6) + choice(shape, 3) + choice(u, 2**64 - 1) + data)
    return data


def cli_seed(units, drop, in_size, out_size, reads=(), name=None, odd=b""):
    """A file of UCS-2BE units read in pieces of the given sizes."""
    text = b"".join(u.to_bytes(2, "big") for u in units) + odd
    payload = (name or b"") + text
    # In the order they are read; the first is read from the very end.
    controls = [choice(1 if drop else 0, 1), choice(0 if name is not None else 1, 15)]
    if name is not None:
        controls.append(choice(len(name), 120))
    controls += [choice(len(text), 2048), choice(in_size - 2, 62), choice(out_size - 4, 60)]
    controls += [choice(r - 1, 255) for r in reads]
    return payload + b"".join(reversed(controls))


ASCII = [0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x20] * 7
CJK = [0x4E00, 0x4E2D, 0x6587, 0x3000, 0x00B7, 0x20AC, 0xE000, 0xE765]
FOUR = [0x0080, 0x1E3F, 0x9FB4, 0xD7FF, 0xE76C, 0xFE10, 0xFEFF, 0xFFFD]
SURROGATES = [0xD800, 0xD83D, 0xDE00, 0xDFFF]

CONVERT = {
    "ascii-run": convert_seed(ASCII),
    "ascii-run-split": convert_seed(ASCII, [(17, 5, False), (33, 16, False), (3, 0, False), (80, 100, False)]),
    "two-byte": convert_seed(CJK, [(5, 3, False), (4, 2, True), (80, 1, False)]),
    "four-byte": convert_seed(FOUR, [(6, 3, False), (6, 4, False), (80, 7, False)]),
    "replacement": convert_seed(SURROGATES + ASCII[:5], [(3, 1, False), (9, 2, False)]),
    "illegal": convert_seed([0x41, 0xFFFE, 0x42, 0xFFFF] + CJK, [(8, 16, False), (8, 16, True)]),
    "odd-byte": convert_seed(ASCII[:3] + CJK[:2], [(5, 9, False), (1, 9, False), (2, 0, False)], odd=b"\x4e"),
    "mixed": convert_seed((ASCII[:23] + CJK[:3] + FOUR[:3] + SURROGATES[:1]) * 3,
                          [(31, 20, False), (64, 64, False), (80, 330, False)]),
}

FORMS = ["UCS-2BE", "UCS-2LE", "UTF-16", "UTF-16BE", "UTF-16LE", "UTF-8"]
CODECS = {"UCS-2BE": "utf-16-be", "UCS-2LE": "utf-16-le", "UTF-16": "utf-16-le",
          "UTF-16BE": "utf-16-be", "UTF-16LE": "utf-16-le", "UTF-8": "utf-8"}


def forms_seed(form, text, calls=()):
    """Text of one input form for fuzz_forms, then one (avail, space, reset) per call."""
    controls = b""
    for avail, space, reset in calls:
        controls = choice(15 if reset else 0, 15) + choice(space, 330) + choice(avail, 80) + controls
    return text + controls + choice(len(text), 2048) + choice(FORMS.index(form), len(FORMS) - 1)


MIXED = "Hello, \u4e2d\u6587\u3000\u20ac\u00b7\u1e3f\ufeff\ufffd\n" * 2
SUPPLEMENTARY = "A\U00010000\U0001F600\U0010FFFF\u9fa5"
FORMS_SEEDS = {}
for form in FORMS:
    codec = CODECS[form]
    bom = b"\xff\xfe" if form == "UTF-16" else b""
    mixed = bom + MIXED.encode(codec)
    key = form.lower()
    FORMS_SEEDS[key + "-mixed"] = forms_seed(form, mixed)
    FORMS_SEEDS[key + "-mixed-split"] = forms_seed(form, mixed, [(5, 3, False), (7, 4, False),
                                                                 (1, 9, True), (80, 2, False)])
    if not form.startswith("UCS"):
        text = bom + SUPPLEMENTARY.encode(codec)
        FORMS_SEEDS[key + "-supplementary-split"] = forms_seed(form, text, [(3, 8, False), (6, 3, False),
                                                                           (80, 330, False)])
FORMS_SEEDS["utf-8-ill-formed"] = forms_seed("UTF-8", b"A\xc0\x80B\xed\xa0\x80C\xf4\x90\x80\x80"
                                                      b"\xef\xbf\xbe\x80\xe4\xb8", [(4, 8, False)])
FORMS_SEEDS["utf-16le-unpaired"] = forms_seed("UTF-16LE", b"A\x00\x00\xdcB\x00\x3d\xd8C\x00\x3d\xd8")
FORMS_SEEDS["ucs-2le-surrogates"] = forms_seed("UCS-2LE", b"\x00\xd8\x00\xdc\xfe\xffA\x00")

GCONV_DIRECTIONS = ["utf-8-to-gb", "wchar-to-gb", "gb-to-utf-8", "gb-to-wchar", "utf-16le-to-gb", "gb-to-utf-16le"]


def gconv_seed(direction, ignore, text, calls=()):
    """Text for fuzz_gconv in one direction, with //IGNORE or not, then one (avail, room, reset) per call."""
    controls = b""
    for avail, room, reset in calls:
        controls = choice(15 if reset else 0, 15) + choice(room, 330) + choice(avail, 80) + controls
    return (text + controls + choice(len(text), 2048) + choice(1 if ignore else 0, 1)
            + choice(GCONV_DIRECTIONS.index(direction), len(GCONV_DIRECTIONS) - 1))


def wchar(text):
    return b"".join(ord(c).to_bytes(4, "little") for c in text)


GB_MIXED = MIXED.encode("gb18030") + SUPPLEMENTARY.encode("gb18030")
GB_ILLEGAL = b"A\x80B\x81\x7fC\x81\x30\x41D\xff\xd2\xbb\x84\x31\xa5\x30E\xe3\x32\x9a\x36\x81\x30"
SPLIT = [(5, 3, False), (7, 4, False), (1, 9, True), (9, 1, False), (80, 2, False), (80, 330, False)]
GCONV = {}
for ignore in (False, True):
    suffix = "-ignore" if ignore else ""
    GCONV["utf-8-mixed" + suffix] = gconv_seed("utf-8-to-gb", ignore, (MIXED + SUPPLEMENTARY).encode("utf-8"), SPLIT)
    GCONV["utf-8-refused" + suffix] = gconv_seed("utf-8-to-gb", ignore, "a\ufffeb\uffff\u4e00".encode("utf-8"),
                                                 [(6, 1, False), (80, 2, False)])
    GCONV["utf-8-ill-formed" + suffix] = gconv_seed("utf-8-to-gb", ignore, b"A\xc0\x80B\xed\xa0\x80C\xf4\x90"
                                                    b"\x80\x80\xef\xbf\xbe\x80\xe4\xb8", [(4, 8, False)])
    GCONV["wchar-mixed" + suffix] = gconv_seed("wchar-to-gb", ignore, wchar(MIXED + SUPPLEMENTARY), SPLIT)
    GCONV["wchar-refused" + suffix] = gconv_seed(
        "wchar-to-gb", ignore, wchar("a\ud800b\ufffe\udfffc") + (0x110000).to_bytes(4, "little") + b"d\0\0",
        [(9, 3, False), (80, 1, False)])
    GCONV["gb-to-utf-8-mixed" + suffix] = gconv_seed("gb-to-utf-8", ignore, GB_MIXED, SPLIT)
    GCONV["gb-to-utf-8-illegal" + suffix] = gconv_seed("gb-to-utf-8", ignore, GB_ILLEGAL, [(7, 5, False)])
    GCONV["gb-to-wchar-mixed" + suffix] = gconv_seed("gb-to-wchar", ignore, GB_MIXED, SPLIT)
    GCONV["gb-to-wchar-illegal" + suffix] = gconv_seed("gb-to-wchar", ignore, GB_ILLEGAL, [(3, 7, False)])
    GCONV["utf-16le-mixed" + suffix] = gconv_seed("utf-16le-to-gb", ignore,
                                                  (MIXED + SUPPLEMENTARY).encode("utf-16-le"), SPLIT)
    GCONV["utf-16le-refused" + suffix] = gconv_seed(
        "utf-16le-to-gb", ignore, b"a\0\xfe\xffb\0\x00\xdcc\0\x3d\xd8d\0\xff\xff\x3d\xd8",
        [(7, 2, False), (80, 1, False)])
    GCONV["gb-to-utf-16le-mixed" + suffix] = gconv_seed("gb-to-utf-16le", ignore, GB_MIXED, SPLIT)
    GCONV["gb-to-utf-16le-illegal" + suffix] = gconv_seed("gb-to-utf-16le", ignore, GB_ILLEGAL, [(5, 3, False)])

LOOKUP = {
    "table-ends": lookup_seed([(0x80, 0, 4, 0, 0x81308130, 4), (0xFFFD, 0, 3, -1, 0, 1),
                               (0xFFFE, 1, 4, 5, 0xD2BB, 2)]),
    "wide-values": lookup_seed([(0x80000000, 0, 4, 7, 0xFFFFFFFF00000000, 2), (0x1FFFE, 0, 4, -5, 0, 2),
                                (0x10000, 0, 2, 1, 0x123456789ABCDEF0, 4)]),
    "no-record": lookup_seed([(0x41, 0, 2, -2**31, 0xD2BB, 1), (0xD800, 0, 1, 2**31 - 1, 0x8431A437, 3)]),
}


CLI = {
    "ascii-small-reads": cli_seed(ASCII, False, 7, 4, [1, 1, 3, 5, 2]),
    "mixed-drop": cli_seed([0x41, 0xFFFE] + CJK + FOUR + [0xFFFF] + SURROGATES, True, 9, 5, [3, 1, 2]),
    "illegal-stop": cli_seed(ASCII[:6] + [0xFFFF] + CJK, False, 16, 8),
    "odd-end": cli_seed(CJK + FOUR, True, 5, 6, [5, 1], odd=b"\x00"),
    "names": cli_seed(ASCII[:4], False, 64, 64, name=b"../UCS-2BE"),
}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    for target, seeds in (("fuzz_convert", CONVERT), ("fuzz_lookup", LOOKUP), ("fuzz_cli_input", CLI),
                          ("fuzz_forms", FORMS_SEEDS), ("fuzz_gconv", GCONV)):
        os.makedirs(os.path.join(root, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(root, target, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
