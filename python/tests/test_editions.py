"""The gb18030-2005 and gb18030-2022 codecs: every code point and every code
against an outside converter of the edition, the error handlers against a
reference, the incremental codecs at every split.

CPython has no codec of these editions. Their handler behaviour is defined
as CPython's gb18030 with the edition's moved rows: REFERENCE below follows
CPython's protocol one code at a time, reading each code with CPython's
gb18030 and the moved rows of MOVED over it; it is held against CPython's
own codec (with no rows moved) on the whole handler table first.
"""

import codecs
import os
import sys
import unittest

import gb18030_2000
from test_handlers import BAD_BYTES, BAD_STRS, CONTEXTS, HANDLERS, outcome, rewound

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "editions"))
import check_edition  # noqa: E402

CPYTHON = codecs.lookup("gb18030")
ILLEGAL = "illegal multibyte sequence"
INCOMPLETE = "incomplete multibyte sequence"

# Some of the rows the editions move, from the editions' own code charts:
# code -> the character it means in the edition (2000 means another).
MOVED = {
    "2005": {b"\xa8\xbc": "\u1e3f", b"\x81\x35\xf4\x37": "\ue7c7"},
    "2022": {b"\xa8\xbc": "\u1e3f", b"\x81\x35\xf4\x37": "\ue7c7", b"\xa6\xd9": "\ufe10",
             b"\x84\x31\x82\x36": "\ue78d", b"\xfe\x59": "\u9fb4", b"\x82\x35\x90\x37": "\ue81e"},
}
MOVED_TEXT = {year: "".join(rows.values()) for year, rows in MOVED.items()}
MOVED_BYTES = {year: b"".join(rows) for year, rows in MOVED.items()}


def position(result, length):
    pos = result[1]
    if pos < 0:
        pos += length
    if not 0 <= pos <= length:
        raise IndexError(f"position {pos} from error handler out of bounds")
    return pos


def reference_decode(name, moved, data, errors):
    data = bytes(data)
    handler = codecs.lookup_error(errors or "strict")
    out, pos, n = [], 0, len(data)
    while pos < n:
        if data[pos] < 0x80:
            out.append(chr(data[pos]))
            pos += 1
            continue
        # CPython's gb18030 wants two bytes after a lead, four when the
        # second is a digit, before it says anything else.
        if n - pos < 2 or (0x30 <= data[pos + 1] <= 0x39 and n - pos < 4):
            start, end, reason = pos, n, INCOMPLETE
        else:
            code = data[pos:pos + (4 if 0x30 <= data[pos + 1] <= 0x39 else 2)]
            try:
                out.append(moved.get(code) or code.decode("gb18030"))
                pos += len(code)
                continue
            except UnicodeDecodeError:
                start, end, reason = pos, pos + 1, ILLEGAL
        result = handler(UnicodeDecodeError(name, data, start, end, reason))
        if not (isinstance(result, tuple) and len(result) == 2 and isinstance(result[0], str)
                and isinstance(result[1], int)):
            raise TypeError("decoding error handler must return (str, int) tuple")
        out.append(result[0])
        pos = position(result, n)
    return "".join(out)


def reference_encode(name, moved, text, errors):
    codes = {ch: code for code, ch in moved.items()}
    handler = codecs.lookup_error(errors or "strict")
    out, pos, n = bytearray(), 0, len(text)
    while pos < n:
        ch = text[pos]
        if not 0xD800 <= ord(ch) <= 0xDFFF:
            out += codes.get(ch) or ch.encode("gb18030")
            pos += 1
            continue
        result = handler(UnicodeEncodeError(name, text, pos, pos + 1, ILLEGAL))
        if not (isinstance(result, tuple) and len(result) == 2 and isinstance(result[0], (str, bytes))
                and isinstance(result[1], int)):
            raise TypeError("encoding error handler must return (str, int) tuple")
        replacement = result[0]
        out += replacement if isinstance(replacement, bytes) else reference_encode(name, moved, replacement, "strict")
        pos = position(result, n)
    return bytes(out)


def same(test, ours, theirs):
    rewound.clear()
    expected = outcome(theirs)
    rewound.clear()
    test.assertEqual(outcome(ours), expected)


class Editions(unittest.TestCase):
    def setUp(self):
        if not {"2005", "2022"} <= set(gb18030_2000.editions()):
            self.skipTest("the core has no tables for the 2005 and 2022 editions")


class Handlers(Editions):
    def decoding_cases(self, year):
        moved = MOVED_BYTES[year]
        contexts = CONTEXTS + [(moved, b""), (b"", moved), (moved, b"x" + moved)]
        for bad in BAD_BYTES:
            for before, after in contexts:
                yield before + bad + after
        yield moved
        yield moved[:-1]

    def encoding_cases(self, year):
        moved = MOVED_TEXT[year]
        for bad in BAD_STRS:
            for before, after in [("", ""), ("\xe9", "\u4e2d"), (moved, ""), ("\U00010000", moved)]:
                yield before + bad + after
        yield moved

    def test_reference_is_cpythons_codec_with_no_rows_moved(self):
        for errors in HANDLERS:
            for data in self.decoding_cases("2022"):
                with self.subTest(errors=errors, data=data):
                    same(self, lambda: reference_decode("gb18030", {}, data, errors),
                         lambda: CPYTHON.decode(data, errors)[0])
            for text in self.encoding_cases("2022"):
                with self.subTest(errors=errors, text=ascii(text)):
                    same(self, lambda: reference_encode("gb18030", {}, text, errors),
                         lambda: CPYTHON.encode(text, errors)[0])

    def test_decoding(self):
        for year in ("2005", "2022"):
            codec = codecs.lookup("gb18030-" + year)
            for errors in HANDLERS:
                for data in self.decoding_cases(year):
                    with self.subTest(year=year, errors=errors, data=data):
                        same(self, lambda: codec.decode(data, errors)[0],
                             lambda: reference_decode(codec.name, MOVED[year], data, errors))
                        same(self, lambda: codec.decode(bytearray(data), errors)[0],
                             lambda: reference_decode(codec.name, MOVED[year], data, errors))

    def test_encoding(self):
        for year in ("2005", "2022"):
            codec = codecs.lookup("gb18030-" + year)
            for errors in HANDLERS:
                for text in self.encoding_cases(year):
                    with self.subTest(year=year, errors=errors, text=ascii(text)):
                        same(self, lambda: codec.encode(text, errors)[0],
                             lambda: reference_encode(codec.name, MOVED[year], text, errors))

    def test_names(self):
        for year in ("2005", "2022"):
            for spelling in ("gb18030-", "GB18030_", "gb18030:"):
                self.assertEqual(codecs.lookup(spelling + year).name, "gb18030-" + year)
            with self.assertRaises(UnicodeDecodeError) as ctx:
                b"a\x81".decode("gb18030_" + year)
            self.assertEqual(ctx.exception.args, ("gb18030-" + year, b"a\x81", 1, 2, INCOMPLETE))


class Incremental(Editions):
    TEXT = "\u4e2d\x80 \U00010000\ufffe" + "abc" * 12 + "\u9f98\ue5e5"

    def test_every_split(self):
        for year in ("2005", "2022"):
            codec = codecs.lookup("gb18030-" + year)
            text = self.TEXT + MOVED_TEXT[year] + self.TEXT + MOVED_TEXT[year]
            data = reference_encode(codec.name, MOVED[year], text, "strict")
            self.assertEqual(codec.encode(text)[0], data)
            bad = b"\x80" + data[:30] + b"\x81\x30\x81" + data + b"\xa6"
            for errors, good in (("strict", data), ("replace", bad), ("surrogateescape", bad)):
                whole = reference_decode(codec.name, MOVED[year], good, errors)
                for i in range(len(good) + 1):
                    d = codec.incrementaldecoder(errors)
                    self.assertEqual(d.decode(good[:i]) + d.decode(good[i:], final=True), whole, (year, i))
            for i in range(len(text) + 1):
                e = codec.incrementalencoder()
                self.assertEqual(e.encode(text[:i]) + e.encode(text[i:], final=True), data, (year, i))

    def test_moved_characters_at_every_place_of_a_block(self):
        # Both directions pass over blocks of units with none the edition
        # moves: one at every place of three blocks, next to one it does not
        # move on the same page, in strs of two and of four bytes a character.
        for year in ("2005", "2022"):
            codec = codecs.lookup("gb18030-" + year)
            for ch in MOVED_TEXT[year]:
                for i in range(100):
                    for tail in ("", "\U00010000"):
                        text = "\u4e00" * i + ch + chr(ord(ch) & 0xFF00) + "a" * (99 - i) + tail
                        with self.subTest(year=year, ch=ascii(ch), i=i, tail=ascii(tail)):
                            data = reference_encode(codec.name, MOVED[year], text, "strict")
                            self.assertEqual(codec.encode(text)[0], data)
                            self.assertEqual(codec.decode(data)[0], text)

    def test_streams_and_files(self):
        import io
        import tempfile
        for year in ("2005", "2022"):
            name = "gb18030-" + year
            text = (self.TEXT + MOVED_TEXT[year]) * 20
            data = reference_encode(name, MOVED[year], text, "strict")
            reader = codecs.getreader(name)(io.BytesIO(data))
            self.assertEqual("".join(iter(lambda: reader.read(3), "")), text)
            sink = io.BytesIO()
            writer = codecs.getwriter(name)(sink)
            for ch in text:
                writer.write(ch)
            self.assertEqual(sink.getvalue(), data)
            wrapper = io.TextIOWrapper(io.BytesIO(data), encoding=name)
            wrapper._CHUNK_SIZE = 5
            self.assertEqual(wrapper.read(), text)
            with tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "t.txt")
                with open(path, "w", encoding=name.replace("-", ":")) as f:
                    f.write(text)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data)
                with open(path, encoding=name) as f:
                    self.assertEqual(f.read(), text)


class Tables(Editions):
    """Every code point and every valid code through the codec, against the
    converter tests/editions holds the core's tables against: ICU 72 for
    2005, Java 17 for 2022. Both code U+FFFE and U+FFFF, as this codec does."""

    def check(self, year, oracle):
        if check_edition.oracle_command(oracle, "encode") is None:
            self.skipTest(f"{oracle} is not installed (scripts/deps.sh installs it)")
        codec = codecs.lookup("gb18030-" + year)
        points = [cp for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF]
        text = "".join(chr(cp) + "\n" for cp in points)
        ours = codec.encode(text)[0]
        theirs = check_edition.run(check_edition.oracle_command(oracle, "encode"), text.encode("utf-8"))
        if ours != theirs:
            got = check_edition.cut_encoded(ours, points)
            want = check_edition.cut_encoded(theirs, points)
            diff = [f"U+{cp:04X}: {a} != {b}" for cp, a, b in zip(points, got, want) if a != b]
            self.fail(f"encoding: {len(diff)} differences, first {diff[:5]}")
        # The same code points in a str of two bytes a character.
        bmp = codec.encode("".join(chr(cp) + "\n" for cp in points if cp < 0x10000))[0]
        self.assertEqual(ours[:len(bmp) + 4], bmp + "\U00010000".encode("gb18030"))
        self.assertEqual(codec.decode(bmp)[0], text[:text.index("\U00010000")])
        # Every valid code: what the codec encoded, one a line (as many codes
        # as code points, and the oracle reads each back as its code point).
        data = ours
        text_ours = codec.decode(data)[0]
        self.assertEqual(text_ours, text)
        theirs = check_edition.run(check_edition.oracle_command(oracle, "decode"), data).decode("utf-8")
        self.assertEqual(theirs, text)

    def test_2005_against_icu(self):
        self.check("2005", "icu")

    def test_2022_against_java(self):
        self.check("2022", "java")


if __name__ == "__main__":
    unittest.main()
