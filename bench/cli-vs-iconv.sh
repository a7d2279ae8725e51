#!/bin/bash
# End-to-end speed and memory of icvconv against the system's iconv(1) on
# about 100 MB of UCS-2BE Chinese text, run side by side, A B A B ...
#
# Usage: bench/cli-vs-iconv.sh            (builds the release preset if needed)
# Environment: ICVCONV=path to an icvconv to measure instead of the release
#   build's; RUNS=counted runs of each (default 5, after one warm-up pair);
#   CORPUS_BYTES=corpus size (default 100000000); BENCH_DIR=work folder
#   (default build/bench-cli).
#
# Two corpora, both the text of Debian's fortunes-zh package converted to
# UCS-2BE and repeated: "fortunes-zh" is all of it (modern sayings, with
# much ASCII spacing, and classical poems), "poems" only the Tang and Song
# poems, which are nearly all ideographs.  The figures of the first are the
# ones to quote; the second shows the ideograph-heavy case.  glibc's
# GB18030 follows a later edition than the 2000 one that icvconv writes, so
# the 44 BMP rows where the two differ are left out of the corpus; on the
# rest the two outputs must be identical, or no figure is reported.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-$root/build/bench-cli}
runs=${RUNS:-5}
corpus_bytes=${CORPUS_BYTES:-100000000}
fortunes=/usr/share/games/fortunes
time_cmd=/usr/bin/time

for need in iconv python3 "$time_cmd"; do
    command -v "$need" >/dev/null || { echo "cli-vs-iconv: $need is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -r "$fortunes/chinese" ] || { echo "cli-vs-iconv: install fortunes-zh (scripts/deps.sh)" >&2; exit 1; }

if [ -z "${ICVCONV:-}" ]; then
    (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target icvconv >/dev/null)
    ICVCONV=$root/build/release/cli/icvconv
fi
mkdir -p "$work"

# make_corpus FILE SOURCE...: the sources' text as UCS-2BE, repeated to
# corpus_bytes.
make_corpus() {
    local out=$1
    shift
    if [ -f "$out" ] && [ "$(stat -c %s "$out")" = "$corpus_bytes" ]; then
        return
    fi
    python3 - "$out" "$corpus_bytes" "$@" <<'PY'
import re, sys
out_path, size, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
# Rows where glibc's GB18030 (a later edition) and GB18030-2000 differ.
differ = {0x1E3F, 0xE7C7, *range(0x9FB4, 0x9FBC), *range(0xE78D, 0xE797),
          0xE816, 0xE817, 0xE818, 0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE831, 0xE832,
          0xE83B, 0xE843, 0xE854, 0xE855, 0xE864, *range(0xFE10, 0xFE1A)}
assert len(differ) == 44
text = "".join(open(p, encoding="utf-8").read() for p in sources)
text = re.sub(r"\x1b\[[0-9;]*m", "", text)          # the files' colour escapes
text = "".join(c for c in text
               if ord(c) < 0xFFFE and not 0xD800 <= ord(c) <= 0xDFFF
               and ord(c) not in differ)
unit = text.encode("utf-16-be")
with open(out_path, "wb") as out:
    written = 0
    while written < size:
        piece = unit[: size - written]
        out.write(piece)
        written += len(piece)
PY
}

# describe FILE: the make-up of the text that the corpus repeats.
describe() {
    python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read(4_000_000)
text = data.decode("utf-16-be", errors="ignore")
n = len(text)
ascii_ = sum(c < "\x80" for c in text)
han = sum("\u4e00" <= c <= "\u9fff" for c in text)
print(f"{ascii_ * 100 // n}% ASCII, {han * 100 // n}% CJK ideographs, "
      f"{(n - ascii_ - han) * 100 // n}% other (punctuation, symbols)")
PY
}

# One measured run: prints "wall_seconds peak_rss_kib".
measure() {
    "$time_cmd" -f '%e %M' -o "$work/time.txt" "$@" >"$work/out.run"
    cat "$work/time.txt"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
rate() { python3 -c "print(f'{$corpus_bytes / 1e6 / $1:.0f}' if $1 else '-')"; }

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores; $(iconv --version | head -1)"
echo "$runs runs of each after a warm-up pair, alternating; median figures; outputs checked identical"
status=0
for name in fortunes-zh poems; do
    corpus=$work/$name.ucs2be
    case $name in
    fortunes-zh) make_corpus "$corpus" "$fortunes"/chinese "$fortunes"/tang300 "$fortunes"/song100 ;;
    poems) make_corpus "$corpus" "$fortunes"/tang300 "$fortunes"/song100 ;;
    esac
    "$ICVCONV" "$corpus" >"$work/out.icvconv"
    iconv -f UCS-2BE -t GB18030 "$corpus" >"$work/out.iconv" || true
    if ! cmp -s "$work/out.icvconv" "$work/out.iconv"; then
        echo "cli-vs-iconv: $name: outputs differ; no figures reported" >&2
        cmp "$work/out.icvconv" "$work/out.iconv" >&2 || true
        status=1
        continue
    fi
    rm -f "$work/out.icvconv" "$work/out.iconv"

    icv_times=() ref_times=() icv_rss=() ref_rss=() ratios=()
    for ((i = 0; i <= runs; i++)); do
        read -r a_wall a_rss < <(measure "$ICVCONV" "$corpus")
        read -r b_wall b_rss < <(measure iconv -f UCS-2BE -t GB18030 "$corpus")
        ((i == 0)) && continue
        icv_times+=("$a_wall") ref_times+=("$b_wall") icv_rss+=("$a_rss") ref_rss+=("$b_rss")
        ratios+=("$(python3 -c "print(f'{$a_wall / $b_wall:.2f}' if $b_wall else 'inf')")")
    done

    echo
    echo "$name: $(python3 -c "print(f'{$corpus_bytes / 1e6:.0f}')") MB of UCS-2BE, $(describe "$corpus")"
    printf '  %-30s %8s %8s %14s\n' command "wall s" "MB/s" "peak RSS KiB"
    t=$(median "${icv_times[@]}")
    printf '  %-30s %8s %8s %14s\n' "icvconv FILE" "$t" "$(rate "$t")" "$(median "${icv_rss[@]}")"
    t=$(median "${ref_times[@]}")
    printf '  %-30s %8s %8s %14s\n' "iconv -f UCS-2BE -t GB18030" "$t" "$(rate "$t")" "$(median "${ref_rss[@]}")"
    echo "  time ratio icvconv/iconv: median $(median "${ratios[@]}") (pairs: ${ratios[*]})"
done
rm -f "$work/out.run" "$work/time.txt"
exit "$status"
