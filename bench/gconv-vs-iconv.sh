#!/bin/bash
# Stock iconv(1) end to end, both ways between UTF-8 and GB18030-2000:
# through this tree's gconv module against glibc's own GB18030, on the same
# text, run side by side, A B A B ..., each direction in turn within a pair.
#
# Usage: bash bench/gconv-vs-iconv.sh     (builds the bench preset's gconv module)
# Environment: GCONV_DIR=folder holding GB18030-2000.so and gconv-modules
#   (default build/bench/gconv); RUNS=counted pairs (default 7, after one
#   warm-up pair); CORPUS_BYTES=corpus size (default 60000000);
#   CORPORA=the corpora, in turn (default "fortunes manpages hanzi");
#   BENCH_DIR=work folder (default build/bench-gconv).
#
# The corpora, in UTF-8, each repeated to CORPUS_BYTES: fortunes is
# Debian's fortunes-zh text, manpages its manpages-zh pages (zh_CN, roff
# source), hanzi the CJK ideographs of fortunes-zh alone, the three of
# bench/make_corpora.py; the way back reads glibc's GB18030 output of each.
# glibc's GB18030 follows a later edition than 2000 on 44 BMP rows; those
# are left out of the corpora, so the two outputs must be identical each
# way, or no figure is reported. Every run writes to /dev/null; the figure
# is wall time, taken from the shell's microsecond clock.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-$root/build/bench-gconv}
runs=${RUNS:-7}
corpus_bytes=${CORPUS_BYTES:-60000000}
corpora=${CORPORA:-fortunes manpages hanzi}
fortunes=/usr/share/games/fortunes
manpages=/usr/share/man/zh_CN

if [ -z "${GCONV_DIR:-}" ]; then
    (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target icv_gconv >/dev/null)
    GCONV_DIR=$root/build/bench/gconv
fi
mkdir -p "$work"

wall() {  # seconds of one run of the command, output to /dev/null
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    local end=$EPOCHREALTIME
    python3 -c "print(f'{$end - $start:.3f}')"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { python3 -c "print(f'{$2 / $1:.2f}' if $1 else 'inf')"; }
summary() {  # label, then the runs of ours, glibc's and the ratios, each as one word
    local -a a=($2) b=($3) r=($4)
    echo "$1"
    echo "  through the gconv module:           median $(median "${a[@]}") s, runs ${a[*]}"
    echo "  glibc's GB18030:                    median $(median "${b[@]}") s, runs ${b[*]}"
    echo "  speed-up (glibc time / module time): median $(median "${r[@]}"), min $(printf '%s\n' "${r[@]}" | sort -g | head -1), max $(printf '%s\n' "${r[@]}" | sort -g | tail -1)"
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc --all) CPUs (this run on $(nproc)), $(uname -sr); $(iconv --version | head -1)"
for name in $corpora; do
    corpus=$work/$name.utf8
    python3 - "$corpus" "$corpus_bytes" "$name" "$fortunes" "$manpages" <<'PY'
import gzip, pathlib, re, sys
out_path, size, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
fortunes, manpages = pathlib.Path(sys.argv[4]), pathlib.Path(sys.argv[5])
differ = {0x1E3F, 0xE7C7, *range(0x9FB4, 0x9FBC), *range(0xE78D, 0xE797),
          0xE816, 0xE817, 0xE818, 0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE831, 0xE832,
          0xE83B, 0xE843, 0xE854, 0xE855, 0xE864, *range(0xFE10, 0xFE1A)}
assert len(differ) == 44
def fortunes_text():
    return "".join((fortunes / p).read_text(encoding="utf-8") for p in ("chinese", "tang300", "song100"))
def manpages_text():
    parts = []
    for page in sorted(manpages.rglob("*.gz")):
        try:
            parts.append(gzip.decompress(page.read_bytes()).decode("utf-8"))
        except UnicodeDecodeError:
            continue  # a few pages are in a legacy encoding
    return "".join(parts)
if name == "fortunes":
    text = fortunes_text()
elif name == "manpages":
    text = manpages_text()
elif name == "hanzi":
    text = "".join(c for c in fortunes_text() if 0x4E00 <= ord(c) <= 0x9FFF)
else:
    sys.exit(f"gconv-vs-iconv: no corpus {name} (fortunes, manpages, hanzi)")
text = re.sub(r"\x1b\[[0-9;]*m", "", text)
text = "".join(c for c in text if ord(c) not in differ and c not in "\ufffe\uffff"
               and not 0xD800 <= ord(c) <= 0xDFFF)
unit = text.encode("utf-8")
with open(out_path, "wb") as out:
    written = 0
    while written < size:
        piece = unit[: size - written]
        # never cut a character in two
        while piece and (piece[-1] & 0xC0) == 0x80:
            piece = piece[:-1]
        if piece and piece[-1] >= 0xC0:
            piece = piece[:-1]
        if not piece:
            break
        out.write(piece)
        written += len(piece)
PY

    encode_step=(env "GCONV_PATH=$GCONV_DIR" iconv -f UTF-8 -t GB18030-2000 "$corpus")
    encode_glibc=(iconv -f UTF-8 -t GB18030 "$corpus")
    coded=$work/$name.gb18030
    "${encode_glibc[@]}" > "$coded"
    decode_step=(env "GCONV_PATH=$GCONV_DIR" iconv -f GB18030-2000 -t UTF-8 "$coded")
    decode_glibc=(iconv -f GB18030 -t UTF-8 "$coded")
    "${encode_step[@]}" > "$work/out.step"
    if ! cmp -s "$work/out.step" "$coded"; then
        echo "gconv-vs-iconv: $name: outputs from UTF-8 differ; no figures reported" >&2
        cmp "$work/out.step" "$coded" >&2 || true
        exit 1
    fi
    "${decode_step[@]}" > "$work/out.step"
    "${decode_glibc[@]}" > "$work/out.glibc"
    if ! cmp -s "$work/out.step" "$work/out.glibc" || ! cmp -s "$work/out.step" "$corpus"; then
        echo "gconv-vs-iconv: $name: outputs into UTF-8 differ; no figures reported" >&2
        exit 1
    fi
    rm -f "$work/out.step" "$work/out.glibc"

    ea=() eb=() er=() da=() db=() dr=()
    for ((i = 0; i <= runs; i++)); do
        t1=$(wall "${encode_step[@]}")
        t2=$(wall "${encode_glibc[@]}")
        t3=$(wall "${decode_step[@]}")
        t4=$(wall "${decode_glibc[@]}")
        ((i == 0)) && continue
        ea+=("$t1") eb+=("$t2") er+=("$(ratio "$t1" "$t2")")
        da+=("$t3") db+=("$t4") dr+=("$(ratio "$t3" "$t4")")
    done
    echo "$name: $(python3 -c "print(f'{$(stat -c %s "$corpus") / 1e6:.0f}')") MB of UTF-8, $(python3 -c "print(f'{$(stat -c %s "$coded") / 1e6:.0f}')") MB of GB18030; $runs pairs each way after a warm-up pair, output to /dev/null, outputs identical"
    summary "iconv -f UTF-8 -t GB18030-2000 against -t GB18030:" "${ea[*]}" "${eb[*]}" "${er[*]}"
    summary "iconv -f GB18030-2000 -t UTF-8 against -f GB18030:" "${da[*]}" "${db[*]}" "${dr[*]}"
    rm -f "$coded"
done
