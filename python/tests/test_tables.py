"""Every code point and every code against CPython's gb18030 (the 2000 edition)."""

import codecs
import unittest

import gb18030_2000
from gb18030_2000 import _codec

FAST = gb18030_2000.codec


def all_code_points(lo, hi):
    return "".join(chr(cp) for cp in range(lo, hi) if not 0xD800 <= cp <= 0xDFFF)


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


class EveryCodePoint(unittest.TestCase):
    def check(self, text):
        ours = FAST.encode(text)[0]
        theirs = text.encode("gb18030")
        if ours != theirs:
            # Find the first code point that differs, to say which.
            for ch in text:
                a, b = FAST.encode(ch)[0], ch.encode("gb18030")
                if a != b:
                    self.fail(f"U+{ord(ch):04X}: {a.hex(' ')} != CPython's {b.hex(' ')}")
            self.fail("the whole text differs though no code point does")
        self.assertEqual(FAST.decode(theirs)[0], text)

    def test_latin1_kind(self):
        # A str of one byte per character: widened for the core's UCS-2
        # kernel; a short one, a character at a time.
        self.check(all_code_points(0, 0x100))
        for cp in range(0x80, 0x100):
            self.check(chr(cp) * 63)
            self.check("a" + chr(cp))

    def test_bmp_kind(self):
        # Two bytes per character: the core's UCS-2 kernel.
        self.check(all_code_points(0x100, 0x10000))
        self.check(all_code_points(0, 0x10000))

    def test_every_code_point_ucs4_kind(self):
        # Four bytes per character: the core's UCS-4 kernel, the BMP included.
        self.check(all_code_points(0, 0x110000))

    def test_surrogates_refused_one_by_one(self):
        for cp in range(0xD800, 0xE000):
            for text in (chr(cp), "\u4e00" + chr(cp), "\U00010000" + chr(cp) + "a"):
                with self.assertRaises(UnicodeEncodeError) as ours:
                    FAST.encode(text)
                with self.assertRaises(UnicodeEncodeError) as theirs:
                    text.encode("gb18030")
                self.assertEqual(ours.exception.args, theirs.exception.args)


def two_byte_codes():
    return b"".join(bytes((b1, b2)) for b1 in range(0x81, 0xFF) for b2 in range(0x40, 0xFF) if b2 != 0x7F)


def four_byte_codes(b1s):
    return b"".join(
        bytes((b1, b2, b3, b4))
        for b1 in b1s
        for b2 in range(0x30, 0x3A)
        for b3 in range(0x81, 0xFF)
        for b4 in range(0x30, 0x3A)
    )


class EveryCode(unittest.TestCase):
    def same(self, data, errors):
        try:
            theirs = data.decode("gb18030", errors)
        except UnicodeDecodeError as e:
            with self.assertRaises(UnicodeDecodeError) as ours:
                FAST.decode(data, errors)
            self.assertEqual(ours.exception.args, e.args)
            return
        ours = FAST.decode(data, errors)[0]
        if ours != theirs:
            i = first_difference(ours, theirs)
            self.fail(f"{errors}: character {i}: {ours[i:i + 4]!a} != CPython's {theirs[i:i + 4]!a}")

    def test_every_two_byte_code(self):
        self.same(two_byte_codes(), "strict")

    def test_every_four_byte_code(self):
        # Every b1 b2 b3 b4 with b1, b3 in 81..FE and b2, b4 digits: the BMP's
        # codes, the supplementary planes' and all the unassigned between.
        for first in range(0x81, 0xFF, 8):
            data = four_byte_codes(range(first, min(first + 8, 0xFF)))
            self.same(data, "surrogateescape")

    def test_every_byte_pair(self):
        # Every pair of bytes, each pair after an ASCII byte and alone at the end.
        pairs = [bytes((b1, b2)) for b1 in range(0x80, 0x100) for b2 in range(0x100)]
        self.same(b"".join(b"A" + p for p in pairs), "surrogateescape")
        self.same(b"".join(pairs), "backslashreplace")
        for p in pairs[::97]:
            self.same(p, "strict")
            self.same(p, "surrogateescape")


class Kinds(unittest.TestCase):
    """The kind of a decoded str (one, two or four bytes a character) is the one CPython gives,
    which a str must have to compare equal: one character that needs the kind, at every place of
    ASCII or Latin-1 text a few blocks long (the fast path checks the input for ASCII, and the
    decoded units for their widest, a block at a time), whole and as a stream piece that ends in
    a cut code."""

    def test_one_wide_character_at_every_place(self):
        for background in ("a", "\xe9"):
            for wide in ("", "\xb0", "\u4e2d", "\U00010000"):
                for place in range(0, 200, 1 if wide else 7):
                    text = background * place + wide + background * (200 - place)
                    data = text.encode("gb18030")
                    with self.subTest(background=background, wide=wide, place=place):
                        self.assertEqual(FAST.decode(data)[0], text)
                        decoder = FAST.incrementaldecoder()
                        self.assertEqual(decoder.decode(data + b"\x81\x30"), text)
                        self.assertEqual(decoder.getstate(), (b"\x81\x30", 0))


class Threads(unittest.TestCase):
    def test_large_inputs_in_threads(self):
        # Inputs past 64 KiB run without the GIL: threads at once must each
        # get their own exact result.
        from concurrent.futures import ThreadPoolExecutor

        texts = [("\u4e2d\u6587abc\U00010000\xe9" * 20000)[i:] for i in range(4)]
        texts += [t.replace("\U00010000", "") for t in texts]  # two bytes a character too
        expected = [(t.encode("gb18030"), t) for t in texts]
        with ThreadPoolExecutor(4) as pool:
            for _ in range(3):
                got = list(pool.map(lambda t: (FAST.encode(t)[0], FAST.decode(t.encode("gb18030"))[0]), texts))
                self.assertEqual(got, expected)


class Sizes(unittest.TestCase):
    """Each way of building a result, on each side of each limit, in every kind of str, with the
    units and codes that leave the core's loops at the end: against CPython's codec.

    A result of up to 4 KiB in the worst case is built on the stack; up to 32 MiB less 16 KiB,
    the first of a size is built in memory of its own and copied, and the next in place (which
    _forget_staging() resets); a larger one in place."""

    # Four bytes a character in the worst case; two bytes a byte.
    ENCODE_SIZES = (1024, 1025, 8 * 2**20 - 4096, 8 * 2**20 - 4095)
    DECODE_SIZES = (2048, 2049, 16 * 2**20 - 8192, 16 * 2**20 - 8191)
    # Latin-1, UCS-2 and UCS-4 strs; decoded, a str of one byte, two and four a character.
    SAMPLES = ("\xe9a\xe0\xb0", "\u4e2d\u6587ab\u00e9\u3000\u20ac", "\u4e2d\U00010000a\u00e9")

    @staticmethod
    def sized(sample, size, tail):
        # The sample repeated, padded with ASCII, then the tail: `size` units in all.
        k = (size - len(tail)) // len(sample)
        pad = b"a" if isinstance(sample, bytes) else "a"
        return sample * k + pad * (size - len(tail) - k * len(sample)) + tail

    def same(self, ours, theirs):
        # Without unittest's diff, which takes minutes on results this large.
        if ours != theirs:
            i = first_difference(ours, theirs)
            self.fail(f"lengths {len(ours)}, CPython's {len(theirs)}; first difference at {i}: "
                      f"{ours[i:i + 8]!a} != {theirs[i:i + 8]!a}")

    def twice(self, call):
        # The first call after _forget_staging() is staged, the second in place.
        _codec._forget_staging()
        return [call(), call()]

    def test_encode(self):
        for sample in self.SAMPLES:
            for size in self.ENCODE_SIZES:
                for tail, errors in (("", "strict"), ("\uffff", "strict"), ("\ud800", "replace"),
                                     ("\ud800", "strict")):
                    text = self.sized(sample, size, tail)
                    with self.subTest(sample=sample, size=size, tail=tail, errors=errors):
                        try:
                            theirs = text.encode("gb18030", errors)
                        except UnicodeEncodeError as e:
                            _codec._forget_staging()
                            for _ in range(2):
                                with self.assertRaises(UnicodeEncodeError) as ours:
                                    FAST.encode(text, errors)
                                args = ours.exception.args
                                self.assertEqual(args[:1] + args[2:], e.args[:1] + e.args[2:])
                                self.assertIs(args[1], text)
                            continue
                        for ours in self.twice(lambda: FAST.encode(text, errors)[0]):
                            self.same(ours, theirs)

    def test_decode(self):
        # Whole codes; a two-byte and a four-byte code cut by the end; an
        # illegal byte; a supplementary character, which UCS-2 cannot hold.
        tails = (b"", b"\xd6", b"\x81\x30\x81", b"\xff", b"\x90\x30\x81\x30")
        for sample in self.SAMPLES:
            code = sample.encode("gb18030")
            for size in self.DECODE_SIZES:
                for tail in tails:
                    data = self.sized(code, size, tail)
                    with self.subTest(sample=sample, size=size, tail=tail):
                        theirs = data.decode("gb18030", "surrogateescape")
                        for ours in self.twice(lambda: FAST.decode(data, "surrogateescape")[0]):
                            self.same(ours, theirs)
                        if tail not in (b"\xd6", b"\x81\x30\x81"):
                            continue
                        # In a stream: the cut code left for the next piece.
                        decoder = codecs.getincrementaldecoder("gb18030")("replace")
                        theirs = decoder.decode(data), decoder.decode(b"", True)
                        for ours in self.twice(lambda: FAST.incrementaldecoder("replace")):
                            self.same(ours.decode(data), theirs[0])
                            self.assertEqual(ours.decode(b"", True), theirs[1])


if __name__ == "__main__":
    unittest.main()
