#!/usr/bin/env python3
"""The GBK code set of the modules (GB18030-2000's one- and two-byte codes)
against Python's gbk codec, through the modules' entry points
(_icv_open_code_set(ICV_GBK) of UTF-16LE%GBK.so and GBK%UTF-16LE.so):

  * every BMP code point that Python's codec encodes is encoded to the same
    bytes, and every two-byte code it decodes is decoded to the same
    character;
  * what the modules convert beyond it is private use (GB18030's user-defined
    areas and the private-use code points of the other two-byte codes), or
    one of the characters that GB18030 gave two-byte codes which Python's
    codec lacks (EXTRA below, with the Euro sign at A2 E3); docs/gbk.md lists
    them;
  * four-byte sequences and code points without a two-byte code are refused.

usage: check_gbk.py MODULE_DIR
"""
import ctypes
import sys

GBK = 3
FAILED = ctypes.c_size_t(-1).value

# The non-private-use code points with a GBK code here and none in Python's
# codec: U+01F9, U+20AC, the CJK radicals and ideographs of FE50..FEA0, the
# ideographic description characters at A98A..A995 and U+303E.
EXTRA = {0x01F9, 0x20AC, 0x303E} | set(range(0x2FF0, 0x2FFC))
EXTRA_RANGES = [(0x2E80, 0x2EFF), (0x3400, 0x4DBF), (0x4E00, 0x9FFF)]


def load(path, name):
    lib = ctypes.CDLL(path + "/" + name)
    lib._icv_open_code_set.restype = ctypes.c_void_p
    lib._icv_open_code_set.argtypes = [ctypes.c_uint]
    lib._icv_iconv.restype = ctypes.c_size_t
    lib._icv_iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
    cd = lib._icv_open_code_set(GBK)

    def convert(data):
        inb = ctypes.create_string_buffer(data, len(data))
        outb = ctypes.create_string_buffer(16)
        ip, il = ctypes.c_char_p(ctypes.addressof(inb)), ctypes.c_size_t(len(data))
        op, ol = ctypes.c_char_p(ctypes.addressof(outb)), ctypes.c_size_t(16)
        if lib._icv_iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol)) == FAILED:
            return None
        return outb.raw[:16 - ol.value]
    return convert


def python_gbk(data, decode):
    try:
        return data.decode("gbk") if decode else data.encode("gbk")
    except (UnicodeEncodeError, UnicodeDecodeError):
        return None


def is_extra(cp):
    return 0xE000 <= cp <= 0xF8FF or cp in EXTRA or any(lo <= cp <= hi for lo, hi in EXTRA_RANGES)


def main(module_dir):
    encode = load(module_dir, "UTF-16LE%GBK.so")
    decode = load(module_dir, "GBK%UTF-16LE.so")
    problems = []
    extras = 0
    for cp in list(range(0x80, 0xD800)) + list(range(0xE000, 0x10000)) + [0x10000, 0x1F600, 0x10FFFF]:
        text = chr(cp)
        ours = encode(text.encode("utf-16-le"))
        theirs = python_gbk(text, False)
        if theirs is not None and ours != theirs:
            problems.append(f"U+{cp:04X}: {ours and ours.hex()} here, {theirs.hex()} in Python's gbk")
        elif theirs is None and ours is not None:
            extras += 1
            if not is_extra(cp) or len(ours) != 2:
                problems.append(f"U+{cp:04X}: {ours.hex()} here, which Python's gbk does not have")
        if ours is not None and len(ours) != 2:
            problems.append(f"U+{cp:04X}: {ours.hex()} is no two-byte code")
    for lead in range(0x81, 0xFF):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFF)):
            code = bytes([lead, trail])
            raw = decode(code)
            ours = raw.decode("utf-16-le", "surrogatepass") if raw is not None else None
            theirs = python_gbk(code, True)
            if theirs is not None and ours != theirs:
                problems.append(f"{code.hex()}: {ours!r} here, {theirs!r} in Python's gbk")
            elif ours is None:
                problems.append(f"{code.hex()}: refused here")
    for refused in (b"\x80", b"\xff", b"\x81\x30\x81\x30", b"\x84\x31\xa4\x39"):
        if decode(refused) is not None:
            problems.append(f"{refused.hex()}: decoded, not refused")
    for line in problems[:40]:
        print(line)
    print(f"{len(problems)} problems; {extras} code points converted here beyond Python's gbk")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
