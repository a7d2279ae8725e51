"""Every error handler on a table of ill-formed inputs and unencodable strs, against CPython's gb18030."""

import codecs
import unittest

import gb18030_2000

FAST = gb18030_2000.codec
# CPython's codec called as ours is, directly: bytes.decode and str.encode
# wrap a handler's TypeError or IndexError for either alike.
CPYTHON = codecs.lookup("gb18030")
assert CPYTHON is not FAST

# Ill-formed or cut byte sequences, alone and between other text: lone
# bytes that cannot lead, a lead with a byte that cannot follow it, four-byte
# codes wrong in their third or fourth byte or outside both ranges, codes cut
# by the end of the input.
BAD_BYTES = [
    b"\x80", b"\xff", b"\x81", b"\x81\x7f", b"\x81\x0a", b"\x81\xff", b"\x80\x30", b"\xff\x30\x81\x30",
    b"\x81\x30", b"\x81\x30\x81", b"\x81\x30\x41", b"\x81\x30\x41\x41", b"\x81\x30\x81\x41",
    b"\x81\x30\x81\xff", b"\x84\x31\xa5\x30", b"\x8f\x39\xfe\x39", b"\xe3\x32\x9a\x36", b"\xfe\x39\xfe\x39",
    b"\x90\x30\x81", b"\xa1",
]
CONTEXTS = [(b"", b""), (b"a", b"b"), (b"\xd6\xd0", b"\xce\xc4"), (b"\x90\x30\x81\x30", b"\x81\x30\x81\x30z"),
            (b"x" * 40, b"\xb0\xa1" * 20)]

# Strs the codec cannot encode: lone surrogates and pairs (which a str
# holds as two code points), in strs of two and of four bytes a character.
BAD_STRS = ["\ud800", "\udfff", "\ud800\udc00", "\udc80\udcff", "a\ud800b", "\u4e2d\udcff\u6587",
            "\U00010000\ud83d\U0010ffff", "x" * 40 + "\ud800" + "\u4e00" * 20, "\ufffe\ud800\uffff"]

rewound = set()


def rewind_once(exc):
    # Goes back to the start of the input once per input: the codec must
    # encode or decode that part again.
    key = (type(exc), exc.object, exc.start)
    if key in rewound:
        return ("<R>", exc.end)
    rewound.add(key)
    return ("<r>", 0)


USER_HANDLERS = {
    "test.bytes": lambda e: (b"<B>" if isinstance(e, UnicodeEncodeError) else "<B>", e.end),
    "test.unencodable": lambda e: ("\udfff", e.end),
    # A position counted from the end (always past the error, so that it ends).
    "test.negative": lambda e: ("?", e.end - len(e.object) if e.end < len(e.object) else e.end),
    "test.skip_two": lambda e: ("", min(e.end + 1, len(e.object))),
    "test.out_of_bounds": lambda e: ("?", len(e.object) + 1),
    "test.not_a_tuple": lambda e: "?",
    "test.wrong_types": lambda e: (1, e.end),
    "test.raises": lambda e: (_ for _ in ()).throw(KeyError("handler")),
    "test.rewind": rewind_once,
    "test.chinese": lambda e: ("\u4e2d\U00020000", e.end),
}
for name, handler in USER_HANDLERS.items():
    codecs.register_error(name, handler)

HANDLERS = ["strict", "ignore", "replace", "backslashreplace", "surrogateescape", "surrogatepass",
            "xmlcharrefreplace", "namereplace", *USER_HANDLERS]


def outcome(call):
    """The result, or the exception's type and what it carries."""
    try:
        return ("ok", call())
    except UnicodeError as e:
        fields = (e.encoding, e.object, e.start, e.end, e.reason) if hasattr(e, "start") else ()
        return (type(e), fields, str(e))
    except Exception as e:
        return (type(e), str(e))


class Handlers(unittest.TestCase):
    def test_decoding(self):
        for errors in HANDLERS:
            for bad in BAD_BYTES:
                for before, after in CONTEXTS:
                    data = before + bad + after
                    with self.subTest(errors=errors, data=data):
                        rewound.clear()
                        theirs = outcome(lambda: CPYTHON.decode(data, errors)[0])
                        rewound.clear()
                        ours = outcome(lambda: FAST.decode(data, errors)[0])
                        self.assertEqual(ours, theirs)
                        # A bytearray reads the same (and the exception holds bytes).
                        rewound.clear()
                        theirs = outcome(lambda: CPYTHON.decode(bytearray(data), errors)[0])
                        rewound.clear()
                        self.assertEqual(outcome(lambda: FAST.decode(bytearray(data), errors)[0]), theirs)

    def test_encoding(self):
        for errors in HANDLERS:
            for bad in BAD_STRS:
                for before, after in [("", ""), ("a", "b"), ("\xe9", "\u4e2d"), ("\U00010000", "")]:
                    text = before + bad + after
                    with self.subTest(errors=errors, text=ascii(text)):
                        rewound.clear()
                        theirs = outcome(lambda: CPYTHON.encode(text, errors)[0])
                        rewound.clear()
                        ours = outcome(lambda: FAST.encode(text, errors)[0])
                        self.assertEqual(ours, theirs)

    def test_exceptions_name_the_codec(self):
        with self.assertRaises(UnicodeDecodeError) as ctx:
            b"a\x81".decode("gb18030")
        with self.assertRaises(UnicodeDecodeError) as ours:
            FAST.decode(b"a\x81")
        self.assertEqual(ours.exception.args, ctx.exception.args)
        self.assertEqual(FAST.name, codecs.lookup("gb18030").name)


if __name__ == "__main__":
    unittest.main()
