"""Incremental codecs at every split, stream readers and writers, io.TextIOWrapper and open()."""

import codecs
import io
import os
import tempfile
import unittest

import gb18030_2000

FAST = gb18030_2000.codec
CPYTHON = codecs.lookup("gb18030")

# Every length of code, a supplementary character, ASCII runs long enough
# for the block loops, and (in BAD) ill-formed bytes and a code cut at the end.
TEXT = "GB18030: \u4e2d\u6587\x80\xe9 \U00010000\U0010ffff\ufffe" + "abc" * 12 + "\u9f98\u20ac\u3000\ue5e5" * 5
GOOD = TEXT.encode("gb18030")
BAD = b"a\x80\x81\x30\x81\xd6\xd0\x81\x7f\x84\x31\xa5\x30" + GOOD[:40] + b"\x81\x30"


def recording(log):
    def handler(e):
        log.append((type(e).__name__, e.object, e.start, e.end, e.reason))
        return ("<%d>" % e.start, e.end)
    return handler


class Incremental(unittest.TestCase):
    def decode_in_pieces(self, info, data, cuts, errors):
        d = info.incrementaldecoder(errors)
        out = []
        last = 0
        for cut in cuts:
            out.append(d.decode(data[last:cut]))
            last = cut
        out.append(d.decode(data[last:], final=True))
        return "".join(out), d.getstate()

    def test_decoder_at_every_split(self):
        log_ours, log_theirs = [], []
        codecs.register_error("test.log_ours", recording(log_ours))
        codecs.register_error("test.log_theirs", recording(log_theirs))
        for data, errors in ((GOOD, "strict"), (BAD, "replace"), (BAD, "surrogateescape")):
            whole = FAST.decode(data, errors)[0]
            self.assertEqual(whole, CPYTHON.decode(data, errors)[0])
            for i in range(len(data) + 1):
                with self.subTest(data=data, errors=errors, split=i):
                    self.assertEqual(self.decode_in_pieces(FAST, data, [i], errors)[0], whole)
            for i in range(0, len(data) + 1, 3):
                for j in range(i, min(len(data), i + 9) + 1):
                    self.assertEqual(self.decode_in_pieces(FAST, data, [i, j], errors)[0], whole)
        # What the handler sees at each split (the pending bytes and the
        # chunk) is what CPython's incremental decoder shows it.
        for i in range(len(BAD) + 1):
            log_ours.clear()
            log_theirs.clear()
            ours = self.decode_in_pieces(FAST, BAD, [i], "test.log_ours")
            theirs = self.decode_in_pieces(CPYTHON, BAD, [i], "test.log_theirs")
            self.assertEqual((ours, log_ours), (theirs, log_theirs), i)

    def test_pending_state(self):
        d = FAST.incrementaldecoder()
        self.assertEqual(d.decode(b"a\x81\x30"), "a")
        self.assertEqual(d.getstate(), (b"\x81\x30", 0))
        with self.assertRaises(UnicodeDecodeError) as ctx:
            d.decode(b"", final=True)
        self.assertEqual((ctx.exception.start, ctx.exception.end), (0, 2))
        d.reset()
        self.assertEqual(d.decode(b"\x81"), "")
        self.assertEqual(d.decode(b"\x30\x81\x30", final=True), "\x80")

    def test_encoder_at_every_split(self):
        for text, errors in ((TEXT, "strict"), ("a\ud800" + TEXT + "\udfff", "backslashreplace")):
            whole = CPYTHON.encode(text, errors)[0]
            for i in range(len(text) + 1):
                e = FAST.incrementalencoder(errors)
                self.assertEqual(e.encode(text[:i]) + e.encode(text[i:], final=True), whole, i)

    def test_codecs_iterators(self):
        chunks = [GOOD[i:i + 5] for i in range(0, len(GOOD), 5)]
        self.assertEqual("".join(codecs.iterdecode(chunks, "gb18030")), TEXT)
        encoder = FAST.incrementalencoder()
        self.assertEqual(b"".join(encoder.encode(c) for c in TEXT), GOOD)


class Streams(unittest.TestCase):
    def test_stream_reader_and_writer(self):
        for size in (1, 2, 3, 7, -1):
            reader = FAST.streamreader(io.BytesIO(GOOD))
            pieces = []
            while True:
                piece = reader.read(size) if size > 0 else reader.read()
                if not piece:
                    break
                pieces.append(piece)
            self.assertEqual("".join(pieces), TEXT, size)
        reader = FAST.streamreader(io.BytesIO(GOOD * 3 + b"\n" + GOOD))
        self.assertEqual(reader.readlines(), [TEXT * 3 + "\n", TEXT])
        sink = io.BytesIO()
        writer = FAST.streamwriter(sink)
        for ch in TEXT:
            writer.write(ch)
        self.assertEqual(sink.getvalue(), GOOD)
        sink = io.BytesIO()
        FAST.streamwriter(sink, "replace").write("a\ud800b")
        self.assertEqual(sink.getvalue(), b"a?b")

    def test_text_io_wrapper(self):
        # TextIOWrapper takes the codec by name: give ours a name of its own.
        def search(name):
            # Python hands search functions the name with - as _.
            return FAST if name.replace("_", "-") == "test-fast-gb18030" else None
        codecs.register(search)
        self.addCleanup(codecs.unregister, search)
        for chunk in (1, 2, 3, 5, 8192):
            wrapper = io.TextIOWrapper(io.BytesIO(GOOD * 50), encoding="test-fast-gb18030")
            wrapper._CHUNK_SIZE = chunk
            self.assertEqual(wrapper.read(), TEXT * 50, chunk)
        sink = io.BytesIO()
        wrapper = io.TextIOWrapper(sink, encoding="test-fast-gb18030", newline="")
        wrapper.write(TEXT + "\n" + TEXT)
        wrapper.flush()
        self.assertEqual(sink.getvalue(), GOOD + b"\n" + GOOD)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "t.txt")
            with open(path, "w", encoding="test-fast-gb18030", newline="") as f:
                f.write(TEXT + "\n" + TEXT)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), GOOD + b"\n" + GOOD)
            with open(path, encoding="test-fast-gb18030", newline="") as f:
                self.assertEqual(f.readline(), TEXT + "\n")
                where = f.tell()
                self.assertEqual(f.read(), TEXT)
                f.seek(where)
                self.assertEqual(f.read(3), TEXT[:3])


if __name__ == "__main__":
    unittest.main()
