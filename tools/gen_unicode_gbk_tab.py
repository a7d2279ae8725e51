#!/usr/bin/env python3
"""Generate every generated file of the tree, all in one run:

  * the GB18030-2000 tables, from one set of rows:
    src/core/tables/unicode_gbk_tab.cpp, the mapping of U+0080..U+FFFF;
    src/core/tables/encode_bmp_codes.cpp, the table the conversion kernels read;
    src/core/tables/decode_codes.cpp, the inverse that the decoders read;
    src/core/tables/decode_pairs.cpp, the decoders' pair table;
  * the GB18030-2005 and GB18030-2022 editions, as the few rows in which
    they differ from those tables, from one list (EDITION_CHANGES below):
    src/core/tables/edition_tab.h, read through src/core/tables/editions.h;
  * tests/support/edition_rows.h, the rows in which the reference
    converters of the tests follow later editions (from the same list), and
    bench/glibc_rows.txt, glibc's rows of it as plain text for the
    benchmark scripts;
  * from the registry of forms and code sets, src/core/forms/forms.txt
    (tools/forms_registry.py): src/core/forms/form_registry.h,
    loader/icv-aliases and gconv/gconv-modules.in.

Source of the facts:
  * The two-byte part (23,940 codes, lead byte 0x81..0xFE, trail byte
    0x40..0x7E or 0x80..0xFE) is decoded with Python's built-in "gb18030"
    codec, one code at a time.
  * That codec has followed different editions of GB18030 across Python
    versions. The rows in which the 2005 and 2022 editions differ from the
    2000 edition are pinned below to their 2000 values (EDITION_2000_ROWS,
    from EDITION_CHANGES), so every Python version yields the same table.
    EDITION_CHANGES gives each changed code point's code in every edition;
    which rows a converter that follows a later edition gives other codes
    (edition_rows.h) and the later editions' tables follow from it.
  * The four-byte part is not taken from the codec: the code points without
    a two-byte code receive the four-byte codes in increasing order from
    81 30 81 30, which is how GB18030 numbers its BMP four-byte codes.
  * Which edition the tests' reference converters follow (ICU 72: 2005,
    glibc 2.36: 2022) is REFERENCE_CONVERTERS below; the rows themselves
    come from EDITION_CHANGES and the finished table.
  * The forms, the GB side's code set and every alias are the hand-written
    rows of src/core/forms/forms.txt; forms_registry.py refuses a row whose
    fields are not what its comments allow, a name the loader would refuse,
    and a name given twice.

Every invariant of the table is asserted; a violation stops the script
with a message and writes nothing.

The second table holds, for every BMP code point U+0000..U+FFFF, the bytes
that the conversion writes for it in the order they are stored (first byte
in the low 8 bits of a 32-bit word, unused bytes zero) and its class: the
number of bytes (1 for ASCII, 2 or 4), 0x82 for a surrogate, written as
the replacement 3F 3F, and 0 for U+FFFE and U+FFFF, which are refused.

The decoding table is not a second reading of the codec either: it is the
inverse of the finished rows of unicode_gbk_tab, so the two cannot disagree.
For each two-byte code (lead byte first, trail bytes in order, 0x7F
skipped) the code point of its record, and for each four-byte linear index
0..39,419 the BMP code point of its record.

The pair table is derived from the decoding table for the decoders'
vector loop: for every two bytes b1 b2 read as the 16-bit index b1 + 256 * b2,
the code point of the character that starts with them when b1 b2 is a
two-byte code or b1 is ASCII, and 0 where neither holds (the loop never
reads those).

Usage: tools/gen_unicode_gbk_tab.py [--into DIR]
           writes every file at its place in the tree, or with --into at
           that place under DIR (the test that the committed files are
           what the generator writes compares the two)
       tools/gen_unicode_gbk_tab.py [--bmp-codes | --decoding | --decoding-pairs] OUTPUT
           writes one table to OUTPUT ("-" for standard output):
           unicode_gbk_tab.cpp without an option, encode_bmp_codes.cpp,
           decode_codes.cpp or decode_pairs.cpp with one
"""

import pathlib
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
import forms_registry  # noqa: E402

TABLE_SIZE = 63360
TWO_BYTE_CODES = 23940
FOUR_BYTE_CODES = 39420

# The one list of the edition differences: every code point whose code is
# not the same in the 2000, 2005 and 2022 editions, with its code in each
# (code point, 2000, 2005, 2022). Each edition is still one-to-one: the codes
# a row gives up are exactly the codes the other rows take, so what a code
# means in an edition follows from the list (edition_decoding), and the
# generator refuses a list for which that is not so.
#   2005: U+1E3F takes A8 BC, and U+E7C7, which held it, takes 81 35 F4 37.
#   2022: U+FE10..U+FE19 take the ten vertical-form codes at A6 D9 (not in
#   order: A6 DA is U+FE12, A6 DB U+FE11), and U+9FB4..U+9FBB eight FE xx
#   codes; the private-use code points that held those codes take the
#   four-byte codes the new characters give up, pair by pair.
# Checked against Python's codec (2000), ICU 72 (2005) and Java 17 (2022) by
# tests/editions.
EDITIONS = (2000, 2005, 2022)
EDITION_CHANGES = [
    (0x1E3F, 0x8135F437, 0xA8BC, 0xA8BC),
    (0x9FB4, 0x82359037, 0x82359037, 0xFE59), (0x9FB5, 0x82359038, 0x82359038, 0xFE61),
    (0x9FB6, 0x82359039, 0x82359039, 0xFE66), (0x9FB7, 0x82359130, 0x82359130, 0xFE67),
    (0x9FB8, 0x82359131, 0x82359131, 0xFE6D), (0x9FB9, 0x82359132, 0x82359132, 0xFE7E),
    (0x9FBA, 0x82359133, 0x82359133, 0xFE90), (0x9FBB, 0x82359134, 0x82359134, 0xFEA0),
    (0xE78D, 0xA6D9, 0xA6D9, 0x84318236), (0xE78E, 0xA6DA, 0xA6DA, 0x84318238),
    (0xE78F, 0xA6DB, 0xA6DB, 0x84318237), (0xE790, 0xA6DC, 0xA6DC, 0x84318239),
    (0xE791, 0xA6DD, 0xA6DD, 0x84318330), (0xE792, 0xA6DE, 0xA6DE, 0x84318331),
    (0xE793, 0xA6DF, 0xA6DF, 0x84318332), (0xE794, 0xA6EC, 0xA6EC, 0x84318333),
    (0xE795, 0xA6ED, 0xA6ED, 0x84318334), (0xE796, 0xA6F3, 0xA6F3, 0x84318335),
    (0xE7C7, 0xA8BC, 0x8135F437, 0x8135F437),
    (0xE81E, 0xFE59, 0xFE59, 0x82359037), (0xE826, 0xFE61, 0xFE61, 0x82359038),
    (0xE82B, 0xFE66, 0xFE66, 0x82359039), (0xE82C, 0xFE67, 0xFE67, 0x82359130),
    (0xE832, 0xFE6D, 0xFE6D, 0x82359131), (0xE843, 0xFE7E, 0xFE7E, 0x82359132),
    (0xE854, 0xFE90, 0xFE90, 0x82359133), (0xE864, 0xFEA0, 0xFEA0, 0x82359134),
    (0xFE10, 0x84318236, 0x84318236, 0xA6D9), (0xFE11, 0x84318237, 0x84318237, 0xA6DB),
    (0xFE12, 0x84318238, 0x84318238, 0xA6DA), (0xFE13, 0x84318239, 0x84318239, 0xA6DC),
    (0xFE14, 0x84318330, 0x84318330, 0xA6DD), (0xFE15, 0x84318331, 0x84318331, 0xA6DE),
    (0xFE16, 0x84318332, 0x84318332, 0xA6DF), (0xFE17, 0x84318333, 0x84318333, 0xA6EC),
    (0xFE18, 0x84318334, 0x84318334, 0xA6ED), (0xFE19, 0x84318335, 0x84318335, 0xA6F3),
]

# The six FE xx codes that stay in private use in every edition (the other
# eight of the fourteen take U+9FB4..U+9FBB in 2022); some converters send
# them to supplementary-plane ideographs.
STAY_PRIVATE_USE = [(0xFE51, 0xE816), (0xFE52, 0xE817), (0xFE53, 0xE818), (0xFE6C, 0xE831),
                    (0xFE76, 0xE83B), (0xFE91, 0xE855)]


def edition_code(row, edition):
    return row[1 + EDITIONS.index(edition)]


def edition_encoding(edition):
    """Code point -> code, for the code points whose code in `edition` is not
    their 2000 code."""
    return {row[0]: edition_code(row, edition) for row in EDITION_CHANGES
            if edition_code(row, edition) != row[1]}


def edition_decoding(edition):
    """Code -> code point, for the codes that mean another code point in
    `edition` than in 2000."""
    return {code: cp for cp, code in edition_encoding(edition).items()}


def check_edition_changes():
    """The list is sorted, names each code point once, and leaves every
    edition one-to-one: the codes its changed rows give up are the codes they
    take."""
    cps = [row[0] for row in EDITION_CHANGES]
    check(cps == sorted(set(cps)), "EDITION_CHANGES is not sorted by code point, or names one twice")
    for edition in EDITIONS[1:]:
        changed = [row for row in EDITION_CHANGES if edition_code(row, edition) != row[1]]
        given_up = sorted(row[1] for row in changed)
        taken = sorted(edition_code(row, edition) for row in changed)
        check(given_up == taken, f"the {edition} edition of EDITION_CHANGES is not one-to-one")
    for row in EDITION_CHANGES:
        check(len(set(row[1:])) > 1, f"U+{row[0]:04X} has the same code in every edition")


# Two-byte codes whose code point differs between editions or between
# converters, pinned to their 2000 value: the Python codec has followed
# different editions across versions.
EDITION_2000_ROWS = {code: cp for cp, code, _, _ in EDITION_CHANGES if not code >> 16}
EDITION_2000_ROWS.update(dict(STAY_PRIVATE_USE))

# The converters of this machine that the tests compare with, the edition
# each follows, the private-use code points it codes otherwise besides, and
# what that means for the rows: the arrays of edition_rows.h.
REFERENCE_CONVERTERS = [
    ("icu_rows", "ICU 72", 2005, [], ["U+1E3F and U+E7C7 exchange their codes."]),
    ("glibc_rows", "glibc 2.36", 2022, [cp for _, cp in STAY_PRIVATE_USE],
     ["it exchanges U+1E3F and U+E7C7, gives", "U+9FB4..U+9FBB and U+FE10..U+FE19 two-byte codes, and has no code for the",
      "private-use rows that held them."]),
]


def edition_differences(edition, also=()):
    """The code points whose code differs between the 2000 edition and
    `edition`, with `also`, in order."""
    return sorted(list(edition_encoding(edition)) + list(also))


# Rows the finished table must hold: code point -> code bytes.
CHECK_ROWS = {
    0x0080: "81308130", 0x00B7: "A1A4", 0x01F9: "A8BF", 0x1E3F: "8135F437",
    0x2014: "A1AA", 0x2015: "A844", 0x20AC: "A2E3", 0x2E81: "FE50",
    0x3000: "A1A1", 0x303E: "A989", 0x30FB: "8139A739", 0x4DAE: "FE9F",
    0x4E00: "D2BB", 0x4E02: "8140", 0x9FA5: "FD9B", 0x9FA6: "82358F33",
    0xD7FF: "8336C738", 0xE000: "AAA1", 0xE5E5: "A3A0", 0xE765: "A7A0",
    0xE766: "A2AB", 0xE76C: "8336C739", 0xE7C7: "A8BC",
    0xE816: "FE51", 0xE817: "FE52", 0xE818: "FE53",
    0xE81E: "FE59", 0xE826: "FE61", 0xE82B: "FE66", 0xE82C: "FE67",
    0xE831: "FE6C", 0xE832: "FE6D", 0xE83B: "FE76", 0xE843: "FE7E",
    0xE854: "FE90", 0xE855: "FE91", 0xE864: "FEA0",
    0xFEFF: "84319533", 0xFFFD: "8431A437", 0xFFFE: "8431A438",
    0xFFFF: "8431A439",
}
for i, b in enumerate(("A6D9 A6DA A6DB A6DC A6DD A6DE A6DF A6EC A6ED A6F3").split()):
    CHECK_ROWS[0xE78D + i] = b


def fail(message):
    sys.exit(f"gen_unicode_gbk_tab: {message}")


def check(condition, message):
    if not condition:
        fail(message)


def is_private_use(cp):
    return 0xE000 <= cp <= 0xF8FF


def is_surrogate(cp):
    return 0xD800 <= cp <= 0xDFFF


def two_byte_codes():
    for lead in range(0x81, 0xFF):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFF)):
            yield lead << 8 | trail


def four_byte_code(linear):
    b4 = linear % 10
    b3 = linear // 10 % 126
    b2 = linear // 1260 % 10
    b1 = linear // 12600
    return (0x81 + b1) << 24 | (0x30 + b2) << 16 | (0x81 + b3) << 8 | (0x30 + b4)


def four_byte_linear(code):
    b1, b2, b3, b4 = code >> 24, code >> 16 & 0xFF, code >> 8 & 0xFF, code & 0xFF
    check(0x81 <= b1 <= 0xFE and 0x30 <= b2 <= 0x39, f"bad four-byte code {code:08X}")
    check(0x81 <= b3 <= 0xFE and 0x30 <= b4 <= 0x39, f"bad four-byte code {code:08X}")
    return ((b1 - 0x81) * 10 + (b2 - 0x30)) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30)


def user_defined_areas():
    """The three user-defined areas, in the order they take U+E000 onward."""
    codes = [lead << 8 | trail for lead in range(0xAA, 0xB0) for trail in range(0xA1, 0xFF)]
    codes += [lead << 8 | trail for lead in range(0xF8, 0xFF) for trail in range(0xA1, 0xFF)]
    codes += [lead << 8 | trail for lead in range(0xA1, 0xA8)
              for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xA1))]
    return codes


def build():
    two_byte = {}  # code point -> two-byte code
    for code in two_byte_codes():
        if code in EDITION_2000_ROWS:
            cp = EDITION_2000_ROWS[code]
        else:
            try:
                text = code.to_bytes(2, "big").decode("gb18030")
            except UnicodeDecodeError:
                fail(f"codec cannot decode {code:04X}")
            check(len(text) == 1, f"{code:04X} decodes to {len(text)} characters")
            cp = ord(text)
        check(0x80 <= cp <= 0xFFFF and not is_surrogate(cp),
              f"{code:04X} decodes to U+{cp:04X}, outside the BMP range of the table")
        check(cp not in two_byte, f"U+{cp:04X} has two two-byte codes")
        two_byte[cp] = code
    check(len(two_byte) == TWO_BYTE_CODES, f"{len(two_byte)} two-byte codes")

    # The user-defined areas map to U+E000..U+E765 in their fixed order.
    by_code = {code: cp for cp, code in two_byte.items()}
    areas = user_defined_areas()
    check(len(areas) == 1894, f"{len(areas)} user-defined codes")
    for offset, code in enumerate(areas):
        check(by_code[code] == 0xE000 + offset,
              f"user-defined {code:04X} is U+{by_code[code]:04X}, not U+{0xE000 + offset:04X}")
    private = sum(1 for cp in two_byte if is_private_use(cp))
    check(private == 2068, f"{private} two-byte codes map to private use, not 2,068")

    covered = [cp for cp in range(0x80, 0x10000) if not is_surrogate(cp)]
    check(len(covered) == TABLE_SIZE, f"{len(covered)} covered code points")
    rows = []
    linear = 0
    for cp in covered:
        if cp in two_byte:
            rows.append((cp, two_byte[cp]))
        else:
            rows.append((cp, four_byte_code(linear)))
            linear += 1
    check(linear == FOUR_BYTE_CODES, f"{linear} four-byte codes, not {FOUR_BYTE_CODES}")
    return rows


def verify(rows):
    check(len(rows) == TABLE_SIZE, f"{len(rows)} records")
    check(rows[0][0] == 0x80 and rows[-1][0] == 0xFFFF, "table does not span U+0080..U+FFFF")
    previous = -1
    seen_codes = set()
    expected_linear = 0
    two = 0
    for cp, code in rows:
        check(cp > previous, f"U+{cp:04X} out of order")
        check(not is_surrogate(cp), f"surrogate U+{cp:04X} in table")
        previous = cp
        check(code not in seen_codes, f"code {code:X} used twice")
        seen_codes.add(code)
        if code >> 16:
            check(four_byte_linear(code) == expected_linear,
                  f"U+{cp:04X}: four-byte code {code:08X} breaks the linear order")
            expected_linear += 1
        else:
            check(0x81 <= code >> 8 <= 0xFE and (code & 0xFF) not in (0x7F, 0xFF)
                  and (code & 0xFF) >= 0x40, f"U+{cp:04X}: bad two-byte code {code:04X}")
            two += 1
    check(two == TWO_BYTE_CODES, f"{two} two-byte records")
    check(expected_linear == FOUR_BYTE_CODES and four_byte_code(expected_linear - 1) == 0x8431A439,
          "four-byte codes do not end at 84 31 A4 39")
    table = dict(rows)
    for cp, hexcode in CHECK_ROWS.items():
        check(table[cp] == int(hexcode, 16), f"U+{cp:04X} is {table[cp]:X}, expected {hexcode}")
    for i in range(8):  # U+9FB4..U+9FBB: 82 35 90 37 onward
        check(table[0x9FB4 + i] == four_byte_code(four_byte_linear(0x82359037) + i),
              f"U+{0x9FB4 + i:04X} is {table[0x9FB4 + i]:X}")
    for i in range(10):  # U+FE10..U+FE19: 84 31 82 36 onward
        check(table[0xFE10 + i] == four_byte_code(four_byte_linear(0x84318236) + i),
              f"U+{0xFE10 + i:04X} is {table[0xFE10 + i]:X}")


def value_lines(values, per_line, fmt):
    """An initializer's values, `per_line` to a line, each written by fmt."""
    return ["    " + " ".join(fmt(v) for v in values[i:i + per_line])
            for i in range(0, len(values), per_line)]


def render(rows):
    lines = [
        "// GENERATED FILE - DO NOT EDIT.",
        "// Generated by tools/gen_unicode_gbk_tab.py from Python's gb18030 codec",
        "// (two-byte codes, pinned to the 2000 edition) and GB18030's linear",
        "// numbering of four-byte codes. Regenerate with:",
        "//     python3 tools/gen_unicode_gbk_tab.py",
        "",
        '#include "icv_gb18030.h"',
        "",
        "// Sorted by code point; one record for each of U+0080..U+FFFF outside",
        "// the surrogates.",
        'extern "C" const unicode_gbk_entry unicode_gbk_tab[UNICODE_GBK_TAB_SIZE] = {',
    ]
    lines += value_lines(rows, 4, lambda row: f"{{0x{row[0]:04X}, 0x{row[1]:X}}},")
    lines.append("};")
    return "\n".join(lines) + "\n"


# Classes of the derived table: the byte count, with the replacement marked.
CLASS_ILLEGAL = 0
CLASS_REPLACEMENT = 0x82


def store_order(code, length):
    """The code's bytes, most significant first, as a word whose low byte is
    stored first."""
    word = 0
    for k in range(length):
        word |= (code >> (8 * (length - 1 - k)) & 0xFF) << (8 * k)
    return word


def encode_bmp_codes(rows):
    table = dict(rows)
    codes, classes = [], []
    for cp in range(0x10000):
        if cp < 0x80:
            codes.append(cp)
            classes.append(1)
        elif cp in (0xFFFE, 0xFFFF):
            codes.append(0)
            classes.append(CLASS_ILLEGAL)
        elif is_surrogate(cp):
            codes.append(store_order(0x3F3F, 2))
            classes.append(CLASS_REPLACEMENT)
        else:
            length = 4 if table[cp] >> 16 else 2
            codes.append(store_order(table[cp], length))
            classes.append(length)
    return codes, classes


def verify_bmp_codes(rows, codes, classes):
    table = dict(rows)
    check(len(codes) == len(classes) == 0x10000, "derived table does not cover the BMP")
    for cp in range(0x10000):
        length = classes[cp] & 7
        check(codes[cp] < 1 << (8 * length) or (length == 0 and codes[cp] == 0),
              f"U+{cp:04X}: bytes beyond the code's length")
        if cp in table and classes[cp] != CLASS_ILLEGAL:
            back = 0
            for k in range(length):
                back = back << 8 | (codes[cp] >> (8 * k) & 0xFF)
            check(back == table[cp], f"U+{cp:04X}: derived code {back:X}, table {table[cp]:X}")
    check(classes.count(CLASS_REPLACEMENT) == 0x800, "replacement class is not the surrogates")
    check(classes.count(CLASS_ILLEGAL) == 2, "illegal class is not U+FFFE and U+FFFF")


def render_bmp_codes(codes, classes):
    lines = [
        "// GENERATED FILE - DO NOT EDIT.",
        "// Generated by tools/gen_unicode_gbk_tab.py from the same rows as",
        "// src/core/tables/unicode_gbk_tab.cpp. Regenerate with:",
        "//     python3 tools/gen_unicode_gbk_tab.py",
        "",
        '#include "encode_bmp_codes.h"',
        "",
        "namespace icv::core {",
        "",
        "// Per BMP code point, its output bytes in store order (first byte lowest).",
        "const std::uint32_t encode_bmp_bytes[bmp_size] = {",
    ]
    lines += value_lines(codes, 8, lambda c: f"0x{c:X},")
    lines += ["};", "",
              "// Per BMP code point, its class: byte count, 0x82 replaced, 0 refused.",
              "const std::uint8_t encode_bmp_class[bmp_size] = {"]
    lines += value_lines(classes, 24, lambda c: f"{c},")
    lines += ["};", "", "}  // namespace icv::core"]
    return "\n".join(lines) + "\n"


def two_byte_slot(code):
    """Position of a two-byte code in the decoding table: 190 trails a lead."""
    lead, trail = code >> 8, code & 0xFF
    return (lead - 0x81) * 190 + (trail - 0x40 if trail < 0x7F else trail - 0x41)


def build_decoding(rows):
    two = [None] * TWO_BYTE_CODES
    four = [None] * FOUR_BYTE_CODES
    for cp, code in rows:
        if code >> 16:
            slot, table = four_byte_linear(code), four
        else:
            slot, table = two_byte_slot(code), two
        check(table[slot] is None, f"code {code:X} has two records")
        table[slot] = cp
    check(None not in two, "a two-byte code has no record")
    check(None not in four, "a four-byte index has no record")
    # Every record comes back from its code, and nothing else does.
    for cp, code in rows:
        back = four[four_byte_linear(code)] if code >> 16 else two[two_byte_slot(code)]
        check(back == cp, f"code {code:X} decodes to U+{back:04X}, not U+{cp:04X}")
    return two, four


def render_array(name, size_macro, values, per_line=12):
    return ([f'extern "C" const uint16_t {name}[{size_macro}] = {{']
            + value_lines(values, per_line, lambda cp: f"0x{cp:04X},") + ["};"])


def render_decoding(two, four):
    lines = [
        "// GENERATED FILE - DO NOT EDIT.",
        "// Generated by tools/gen_unicode_gbk_tab.py as the inverse of the rows of",
        "// unicode_gbk_tab (see unicode_gbk_tab.cpp). Regenerate with:",
        "//     python3 tools/gen_unicode_gbk_tab.py",
        "",
        '#include "decode_codes.h"',
        "",
        "// The code point of each two-byte code: lead byte 0x81..0xFE, then trail",
        "// byte 0x40..0x7E, 0x80..0xFE; slot (lead - 0x81) * 190 + trail - 0x40,",
        "// less one from 0x80 up.",
    ]
    lines += render_array("decode_two_byte_tab", "ICV_TWO_BYTE_CODES", two)
    lines += [
        "",
        "// The code point of each four-byte code of the BMP, by linear index",
        "// ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + b4 - 0x30.",
    ]
    lines += render_array("decode_four_byte_tab", "ICV_FOUR_BYTE_BMP_CODES", four)
    return "\n".join(lines) + "\n"


PAIR_CODES = 65536


def build_pairs(two):
    pairs = [0] * PAIR_CODES
    for b2 in range(256):
        for b1 in range(256):
            if b1 < 0x80:
                value = b1
            elif 0x81 <= b1 <= 0xFE and 0x40 <= b2 <= 0xFE and b2 != 0x7F:
                value = two[two_byte_slot(b1 << 8 | b2)]
            else:
                continue
            pairs[b1 | b2 << 8] = value
    # Every two-byte code once, every ASCII byte before any second byte.
    check(sorted(pairs[lead | trail << 8] for lead in range(0x81, 0xFF)
                 for trail in range(0x40, 0xFF) if trail != 0x7F) == sorted(two),
          "the pair table does not hold the two-byte codes")
    check(all(pairs[b1 | b2 << 8] == b1 for b1 in range(0x80) for b2 in range(256)),
          "the pair table does not hold ASCII")
    return pairs


def render_pairs(pairs, per_line=16):
    lines = [
        "// GENERATED FILE - DO NOT EDIT.",
        "// Generated by tools/gen_unicode_gbk_tab.py from the decoding table (see",
        "// decode_codes.cpp). Regenerate with:",
        "//     python3 tools/gen_unicode_gbk_tab.py",
        "",
        '#include "decode_codes.h"',
        "",
        "// By b1 + 256 * b2 for the bytes b1 b2 at a character's start: the code",
        "// point of the two-byte code b1 b2, b1 itself for ASCII, 0 otherwise.",
        'extern "C" const uint16_t decode_pair_tab[ICV_PAIR_CODES] = {',
    ]
    lines += value_lines(pairs, per_line, lambda cp: f"0x{cp:X}," if cp else "0,")
    lines.append("};")
    return "\n".join(lines) + "\n"


def render_edition_rows(rows):
    table = dict(rows)
    lines = [
        "// GENERATED FILE - DO NOT EDIT.",
        "// Generated by tools/gen_unicode_gbk_tab.py from its EDITION_CHANGES and the",
        "// finished rows of unicode_gbk_tab. Regenerate with:",
        "//     python3 tools/gen_unicode_gbk_tab.py",
        "//",
        "// The rows on which this machine's reference converters follow a later",
        "// edition of GB18030 than the module's 2000 edition, each with the code the",
        "// module must give. Shared by the reference tests and the benchmark, which",
        "// both compare the module with those converters.",
        "#ifndef ICV_TEST_EDITION_ROWS_H",
        "#define ICV_TEST_EDITION_ROWS_H",
        "",
        "#include <cstdint>",
        "#include <string>",
        "",
        "namespace icv_test {",
        "",
        "struct EditionRow {",
        "    char16_t unicode;",
        "    std::uint32_t code;  // packed as in unicode_gbk_tab",
        "};",
    ]
    for name, converter, edition, also, what in REFERENCE_CONVERTERS:
        code_points = edition_differences(edition, also)
        count = f", {len(code_points)} rows" if len(code_points) > 2 else ""
        lines += ["", f"// {converter} ({edition} edition){count}: {what[0]}"]
        lines += [f"// {line}" for line in what[1:]]
        lines.append(f"inline constexpr EditionRow {name}[] = {{")
        lines += value_lines(code_points, 5, lambda cp: f"{{0x{cp:04X}, 0x{table[cp]:X}}},")
        lines.append("};")
    lines += [
        "",
        "// The bytes of a packed code, most significant first.",
        "inline std::string code_bytes(std::uint32_t code)",
        "{",
        "    std::string bytes;",
        "    for (int shift = (code >> 16) != 0 ? 24 : 8; shift >= 0; shift -= 8)",
        "        bytes += static_cast<char>((code >> shift) & 0xFF);",
        "    return bytes;",
        "}",
        "",
        "}  // namespace icv_test",
        "",
        "#endif",
    ]
    return "\n".join(lines) + "\n"


def render_glibc_rows_text():
    """The code points of glibc_rows, one a line in hex, for the benchmark
    scripts, which leave them out of their corpora."""
    name, converter, edition, also, _ = next(c for c in REFERENCE_CONVERTERS if c[0] == "glibc_rows")
    code_points = edition_differences(edition, also)
    lines = [
        "# GENERATED FILE - DO NOT EDIT.",
        "# Generated by tools/gen_unicode_gbk_tab.py, as glibc_rows of",
        "# tests/support/edition_rows.h. Regenerate with:",
        "#     python3 tools/gen_unicode_gbk_tab.py",
        "#",
        f"# The {len(code_points)} code points that {converter} ({edition} edition) codes otherwise",
        "# than GB18030-2000, one a line in hex: the benchmark scripts leave them",
        "# out of their corpora, so that both sides must write the same bytes.",
    ]
    lines += [f"{cp:04X}" for cp in code_points]
    return "\n".join(lines) + "\n"


def valid_code(code):
    """Whether `code` is a two-byte code or a four-byte code of the BMP."""
    if code >> 16:
        b1, b2, b3, b4 = code >> 24, code >> 16 & 0xFF, code >> 8 & 0xFF, code & 0xFF
        return (0x81 <= b1 <= 0xFE and 0x30 <= b2 <= 0x39 and 0x81 <= b3 <= 0xFE and 0x30 <= b4 <= 0x39
                and four_byte_linear(code) < FOUR_BYTE_CODES)
    return 0x81 <= code >> 8 <= 0xFE and 0x40 <= (code & 0xFF) <= 0xFE and (code & 0xFF) != 0x7F


def verify_editions(rows):
    """The list of edition changes agrees with the finished 2000 rows."""
    check_edition_changes()
    table = dict(rows)
    for cp, *codes in EDITION_CHANGES:
        check(table[cp] == codes[0], f"EDITION_CHANGES: U+{cp:04X} is {table[cp]:X} in 2000, not {codes[0]:X}")
        for code in codes:
            check(valid_code(code), f"EDITION_CHANGES: U+{cp:04X}: {code:X} is not a code of the BMP range")
    for code, cp in STAY_PRIVATE_USE:
        check(table[cp] == code, f"STAY_PRIVATE_USE: U+{cp:04X} is {table[cp]:X}, not {code:X}")
        check(cp not in edition_encoding(EDITIONS[-1]), f"STAY_PRIVATE_USE: U+{cp:04X} changes")


def spaced(code):
    return " ".join(f"{b:02X}" for b in code_bytes(code))


def count(n, noun):
    return f"{n} {noun}" + ("" if n == 1 else "s")


def render_edition_tab(rows):
    table = dict(rows)
    by_code = {code: cp for cp, code in rows}
    lines = [
        "// GENERATED FILE - DO NOT EDIT.",
        "// Generated by tools/gen_unicode_gbk_tab.py from its EDITION_CHANGES and the",
        "// rows of unicode_gbk_tab. Regenerate with:",
        "//     python3 tools/gen_unicode_gbk_tab.py",
        "//",
        "// The rows in which GB18030-2005 and GB18030-2022 differ from the 2000",
        "// tables (encode_bmp_codes, decode_codes, decode_pairs); everything else of",
        "// those editions is the 2000 tables. Read through editions.h.",
        "#ifndef ICV_CORE_EDITION_TAB_H",
        "#define ICV_CORE_EDITION_TAB_H",
        "",
        "#include <cstdint>",
        "",
        "namespace icv::core::edition_tab {",
        "",
        "// A code point whose code is not its 2000 code: the bytes and class that",
        "// encode_bmp_bytes and encode_bmp_class would hold for it.",
        "struct encode_row {",
        "    char16_t unicode;",
        "    std::uint32_t bytes;",
        "    std::uint8_t cls;",
        "};",
        "",
        "// A two-byte code (lead byte in the high 8 bits) that means another code",
        "// point than in 2000; also the pair table's entry b1 + 256 * b2.",
        "struct two_byte_row {",
        "    std::uint16_t code;",
        "    char16_t unicode;",
        "};",
        "",
        "// A four-byte code of the BMP, by its linear index in",
        "// decode_four_byte_tab, that means another code point than in 2000.",
        "struct four_byte_row {",
        "    std::uint32_t index;",
        "    char16_t unicode;",
        "};",
    ]
    for edition in EDITIONS[1:]:
        encoding = edition_encoding(edition)
        decoding = edition_decoding(edition)
        two = sorted((code, cp) for code, cp in decoding.items() if not code >> 16)
        four = sorted((four_byte_linear(code), code, cp) for code, cp in decoding.items() if code >> 16)
        lines += [
            "",
            f"// GB18030-{edition}: {count(len(encoding), 'code point')}, {count(len(two), 'two-byte code')}"
            f" and {count(len(four), 'four-byte code')}",
            "// differ from 2000. By code point, then by code; the comment gives the",
            "// 2000 code of the code point, and the 2000 meaning of the code.",
            f"inline constexpr encode_row encode_{edition}[] = {{",
        ]
        for cp, code in sorted(encoding.items()):
            length = 4 if code >> 16 else 2
            lines.append(f"    {{0x{cp:04X}, 0x{store_order(code, length):X}, {length}}},"
                         f"  // {spaced(code)}, {spaced(table[cp])} in 2000")
        lines += ["};", f"inline constexpr two_byte_row two_byte_{edition}[] = {{"]
        for code, cp in two:
            lines.append(f"    {{0x{code:04X}, 0x{cp:04X}}},  // {spaced(code)}, U+{by_code[code]:04X} in 2000")
        lines += ["};", f"inline constexpr four_byte_row four_byte_{edition}[] = {{"]
        for index, code, cp in four:
            lines.append(f"    {{{index}, 0x{cp:04X}}},  // {spaced(code)}, U+{by_code[code]:04X} in 2000")
        lines.append("};")
    lines += [
        "",
        "// A code whose character has another code in a second edition: the code",
        "// in the first edition and in the second, packed most significant byte",
        "// first (A8 BC is 0xA8BC). Re-encoding a text from one edition to another",
        "// rewrites these codes and copies every other one.",
        "struct recode_row {",
        "    std::uint32_t from;",
        "    std::uint32_t to;",
        "};",
    ]
    for source in EDITIONS:
        for target in EDITIONS:
            if source == target:
                continue
            moved = sorted((edition_code(row, source), edition_code(row, target), row[0])
                           for row in EDITION_CHANGES if edition_code(row, source) != edition_code(row, target))
            lines += ["", f"// GB18030-{source} to GB18030-{target}: {count(len(moved), 'code')}, by the first.",
                      f"inline constexpr recode_row recode_{source}_{target}[] = {{"]
            for old_code, new_code, cp in moved:
                lines.append(f"    {{0x{old_code:X}, 0x{new_code:X}}},  // U+{cp:04X}")
            lines.append("};")
    lines += ["", "}  // namespace icv::core::edition_tab", "", "#endif"]
    return "\n".join(lines) + "\n"


def code_bytes(code):
    """The bytes of a packed code, most significant first."""
    return code.to_bytes(4 if code >> 16 else 2, "big")


TABLES = "src/core/tables/"


def every_output(root):
    """Every generated file: its path relative to the tree's root -> text."""
    rows = build()
    verify(rows)
    codes, classes = encode_bmp_codes(rows)
    verify_bmp_codes(rows, codes, classes)
    two, four = build_decoding(rows)
    verify_editions(rows)
    out = {
        TABLES + "unicode_gbk_tab.cpp": render(rows),
        TABLES + "encode_bmp_codes.cpp": render_bmp_codes(codes, classes),
        TABLES + "decode_codes.cpp": render_decoding(two, four),
        TABLES + "decode_pairs.cpp": render_pairs(build_pairs(two)),
        TABLES + "edition_tab.h": render_edition_tab(rows),
        "tests/support/edition_rows.h": render_edition_rows(rows),
        "bench/glibc_rows.txt": render_glibc_rows_text(),
    }
    try:
        out.update(forms_registry.outputs(root))
    except forms_registry.RegistryError as error:
        fail(str(error))
    return out


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    args = argv[1:]
    single = {None: "unicode_gbk_tab.cpp", "--bmp-codes": "encode_bmp_codes.cpp",
              "--decoding": "decode_codes.cpp", "--decoding-pairs": "decode_pairs.cpp"}
    if len(args) == 0 or (len(args) == 2 and args[0] == "--into"):
        into = pathlib.Path(args[1]) if args else root
        for path, text in every_output(root).items():
            target = into / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text)
        return
    option = args[0] if args[0] in single else None
    if option is not None:
        args = args[1:]
    if len(args) != 1 or args[0].startswith("--"):
        fail("usage: gen_unicode_gbk_tab.py [--into DIR] | [--bmp-codes | --decoding | --decoding-pairs] OUTPUT")
    text = every_output(root)[TABLES + single[option]]
    if args[0] == "-":
        sys.stdout.write(text)
    else:
        pathlib.Path(args[0]).write_text(text)


if __name__ == "__main__":
    main(sys.argv)
