#!/usr/bin/env python3
"""Holds one edition of the core's tables against an outside converter, on
every code point and every valid code.

Usage: check_edition.py DUMP EDITION ORACLE
  DUMP     the edition_dump program (what the core's tables say)
  EDITION  2000, 2005 or 2022
  ORACLE   python   Python's gb18030 codec (the 2000 edition)
           icu      ICU's gb18030 through uconv (ICU 72: the 2005 edition)
           java     Java's GB18030 (Java 17: the 2022 edition by default)
           java2000 the same with -Djdk.charset.GB18030=2000
           glibc    glibc's GB18030 through iconv -c (glibc 2.36 follows no
                    edition: not a test, a measurement; -c drops what it
                    cannot convert, which shows as "nothing")

Each direction is one conversion of a single input by the oracle: every
code point U+0000..U+10FFFF outside the surrogates, each followed by a line
feed, from UTF-8; and every valid code, each followed by a line feed, into
UTF-8. The output is cut back into one answer per item (a line feed never
occurs inside a GB18030 code), so an answer the oracle replaces or drops
shows as a difference at its own item.

Every difference is printed. The only ones allowed are U+FFFE and U+FFFF,
which the tables refuse to encode while an oracle codes them (84 31 A4 38
and 84 31 A4 39); they are printed as notes. Exit status: 0 when nothing
else differs, 1 otherwise, 77 when the oracle is not installed.
"""

import os
import pathlib
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
SKIP = 77
REFUSED = {0xFFFE, 0xFFFF}  # the tables' policy: refused, not coded


def oracle_command(name, direction):
    """The command that converts standard input in `direction`, or None."""
    if name == "python":
        codec = ("lambda d: d.decode('utf-8').encode('gb18030', 'replace')" if direction == "encode"
                 else "lambda d: d.decode('gb18030', 'replace').encode('utf-8')")
        return [sys.executable, "-c",
                f"import sys; sys.stdout.buffer.write(({codec})(sys.stdin.buffer.read()))"]
    if name == "icu":
        if shutil.which("uconv") is None:
            return None
        pair = ["-f", "utf-8", "-t", "gb18030"] if direction == "encode" else ["-f", "gb18030", "-t", "utf-8"]
        return ["uconv", *pair]
    if name in ("java", "java2000"):
        if shutil.which("java") is None:
            return None
        options = ["-Djdk.charset.GB18030=2000"] if name == "java2000" else []
        return ["java", *options, str(HERE / "Convert.java"), direction]
    if name == "glibc":
        if shutil.which("iconv") is None:
            return None
        pair = ["-f", "UTF-8", "-t", "GB18030"] if direction == "encode" else ["-f", "GB18030", "-t", "UTF-8"]
        return ["iconv", "-c", *pair]
    sys.exit(f"check_edition: unknown oracle {name}")


def oracle_version(name):
    if name == "python":
        return f"Python {sys.version.split()[0]}"
    command = {"icu": ["uconv", "--version"], "glibc": ["iconv", "--version"]}.get(name, ["java", "-version"])
    done = subprocess.run(command, capture_output=True, text=True)
    return (done.stdout + done.stderr).strip().splitlines()[0]


def run(command, data):
    done = subprocess.run(command, input=data, capture_output=True)
    # iconv -c says with status 1 that it dropped something.
    if done.returncode != 0 and not (command[:2] == ["iconv", "-c"] and done.returncode == 1):
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): "
                           f"{done.stderr.decode(errors='replace')[:500]}")
    return done.stdout


def dump(program, edition, direction):
    """The tables' answers: a list of (key, answer) from edition_dump."""
    out = run([program, edition, direction], None).decode("ascii")
    return [tuple(int(field, 16) if field != "-" else None for field in line.split(" "))
            for line in out.splitlines()]


def code_bytes(code):
    return code.to_bytes(4 if code >> 16 else 2 if code >> 8 else 1, "big")


def code_length(data, at):
    """The length of the GB18030 code at `at`, from its bytes' structure."""
    if data[at] < 0x80 or at + 1 >= len(data):
        return 1
    return 4 if 0x30 <= data[at + 1] <= 0x39 else 2


def cut_encoded(data, keys):
    """The oracle's encoding output cut into one answer per item of `keys`
    (code points): each one code and a line feed. A line feed alone (where
    the item is not U+000A) is an answer dropped, and anything else gives
    None and resynchronises at the next line feed."""
    answers, at = [], 0
    for key in keys:
        if at >= len(data):
            answers.append(None)
            continue
        if data[at] == 0x0A and key != 0x0A:
            answers.append(None)  # dropped: a line feed alone
            at += 1
            continue
        length = code_length(data, at)
        if data[at + length:at + length + 1] == b"\n":
            answers.append(int.from_bytes(data[at:at + length], "big"))
            at += length + 1
        else:
            end = data.find(b"\n", at + 1)
            answers.append(None)
            at = len(data) if end < 0 else end + 1
    return answers


def cut_decoded(text, keys):
    """The oracle's decoding output cut into one answer per item of `keys`
    (codes): each one character and a line feed, as cut_encoded."""
    answers, at = [], 0
    for key in keys:
        if text[at:at + 1] == "\n" and key != 0x0A:
            answers.append(None)  # dropped: a line feed alone
            at += 1
        elif at < len(text) and text[at + 1:at + 2] == "\n":
            answers.append(ord(text[at]))
            at += 2
        else:
            end = text.find("\n", at + 1)
            answers.append(None)
            at = len(text) if end < 0 else end + 1
    return answers


def show(value, width):
    return "nothing" if value is None else f"{value:0{width}X}"


def compare(edition, oracle, tables, answers, what, widths):
    differences, notes = [], []
    for (key, ours), theirs in zip(tables, answers):
        if ours == theirs:
            continue
        line = (f"  {what}{key:0{widths[0]}X}: tables {show(ours, widths[1])}, "
                f"{oracle} {show(theirs, widths[1])}")
        if what == "U+" and ours is None and key in REFUSED:
            notes.append(line + " (the tables refuse it)")
        else:
            differences.append(line)
    return differences, notes


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    program, edition, oracle = argv[1:]
    if oracle_command(oracle, "encode") is None:
        print(f"SKIP: the oracle {oracle} is not installed (scripts/deps.sh installs it)")
        return SKIP
    try:
        run(oracle_command(oracle, "encode"), b"a\n")
    except (RuntimeError, OSError) as error:
        print(f"SKIP: the oracle {oracle} does not run: {error}")
        return SKIP
    print(f"GB18030-{edition} of the tables against {oracle_version(oracle)} ({oracle})")

    failures = []
    # Encoding: every code point outside the surrogates.
    tables = dump(program, edition, "encode")
    expected = [cp for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF]
    if [key for key, _ in tables] != expected:
        failures.append("  edition_dump encode does not list every code point once, in order")
    text = "".join(chr(cp) + "\n" for cp in expected).encode("utf-8")
    answers = cut_encoded(run(oracle_command(oracle, "encode"), text), expected)
    differences, notes = compare(edition, oracle, tables, answers, "U+", (4, 4))
    print(f"encoding: {len(expected)} code points, {len(differences)} differences")
    failures += differences

    # Decoding: every valid code.
    tables = dump(program, edition, "decode")
    codes = [key for key, _ in tables]
    count = {1: 0x80, 2: 126 * 190, 4: 39420 + 0x100000}
    lengths = [len(code_bytes(code)) for code in codes]
    if (len(set(codes)) != len(codes)
            or any(lengths.count(length) != n for length, n in count.items())):
        failures.append("  edition_dump decode does not list every valid code once")
    data = b"".join(code_bytes(code) + b"\n" for code in codes)
    out = run(oracle_command(oracle, "decode"), data).decode("utf-8", "surrogatepass")
    answers = cut_decoded(out, codes)
    differences, more_notes = compare(edition, oracle, tables, answers, "code ", (2, 4))
    print(f"decoding: {len(codes)} codes, {len(differences)} differences")
    failures += differences
    for line in notes + more_notes:
        print("note:" + line)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
