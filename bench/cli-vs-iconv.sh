#!/bin/bash
# End-to-end speed and memory of icvconv against the system's iconv(1) on
# about 100 MB of Chinese text, to /dev/null, to a regular file and to a
# pipe, with icvconv on 1, 2, 4 and 8 threads: encoding from UCS-2BE and
# from UTF-8, and decoding GB18030 to UTF-8.
#
# Usage: bench/cli-vs-iconv.sh            (builds the release preset if needed)
# Environment: ICVCONV=path to an icvconv to measure instead of the release
#   build's; RUNS=counted rounds (default 7, after one warm-up round);
#   THREADS=icvconv -j values (default "1 2 4 8"); OUTPUTS=any of "null file
#   pipe" (default all three); CORPORA=any of "fortunes-zh poems" (default
#   both); FORMS=any of "UCS-2BE UTF-8 decode" (default all three: the
#   corpus as UCS-2BE or as UTF-8 into GB18030, and the corpus in GB18030
#   into UTF-8); CORPUS_BYTES=corpus size of the UCS-2BE text (default
#   100000000; the UTF-8 and GB18030 texts are that text converted);
#   BENCH_DIR=work folder (default build/bench-cli); ICVCONV_OTHER=a second icvconv (an
#   older build, say) run after each icvconv command in every round, shown
#   as "other -j N", so that two builds are compared in one run.
#
# A round runs iconv(1) and then each icvconv command once, on the same
# output kind, so every ratio is taken between runs a few tenths of a second
# apart: the machine's drift moves both sides of a pair alike.  Each figure
# is the median over the rounds, with the lowest and highest in brackets.
# Wall time is taken around the command with a nanosecond clock; the peak
# RSS is GNU time's.  A file output is emptied before its run and opened
# for writing without truncation (1<>), so truncating the last run's output
# is not timed; not for appending (>>), which would keep icvconv's threads
# from writing their pieces at offsets.  A pipe's reader is cat(1) into
# /dev/null.
#
# Two corpora, both the text of Debian's fortunes-zh package converted to
# UCS-2BE and repeated: "fortunes-zh" is all of it (modern sayings, with
# much ASCII spacing, and classical poems), "poems" only the Tang and Song
# poems, which are nearly all ideographs.  The figures of the first are the
# ones to quote; the second shows the ideograph-heavy case.  glibc's
# GB18030 follows a later edition than the 2000 one that icvconv writes, so
# the 44 BMP rows where the two differ are left out of the corpus; on the
# rest the two outputs must be identical (for every thread count), or no
# figure is reported.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-$root/build/bench-cli}
runs=${RUNS:-7}
threads=${THREADS:-1 2 4 8}
outputs=${OUTPUTS:-null file pipe}
corpora=${CORPORA:-fortunes-zh poems}
forms=${FORMS:-UCS-2BE UTF-8 decode}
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

# One measured run of a command to an output kind: prints
# "wall_seconds peak_rss_kib".
measure() {
    local output=$1
    shift
    local t0 t1
    case $output in
    null)
        t0=$(date +%s%N)
        "$time_cmd" -f '%M' -o "$work/time.txt" "$@" >/dev/null
        t1=$(date +%s%N)
        ;;
    file)
        : >"$work/out.run"
        t0=$(date +%s%N)
        "$time_cmd" -f '%M' -o "$work/time.txt" "$@" 1<>"$work/out.run"
        t1=$(date +%s%N)
        ;;
    pipe)
        t0=$(date +%s%N)
        "$time_cmd" -f '%M' -o "$work/time.txt" "$@" | cat >/dev/null
        t1=$(date +%s%N)
        ;;
    esac
    echo "$(((t1 - t0) / 1000)) $(tail -1 "$work/time.txt")"
}

echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, Linux $(uname -r); $(iconv --version | head -1)"
echo "$runs rounds after a warm-up round, each running every command once in turn; medians [lowest-highest]"
records=$work/records.tsv
: >"$records"
status=0
for name in $corpora; do
    corpus=$work/$name.ucs2be
    case $name in
    fortunes-zh) make_corpus "$corpus" "$fortunes"/chinese "$fortunes"/tang300 "$fortunes"/song100 ;;
    poems) make_corpus "$corpus" "$fortunes"/tang300 "$fortunes"/song100 ;;
    *) echo "cli-vs-iconv: unknown corpus $name" >&2; exit 1 ;;
    esac
    for form in $forms; do
        # The input of this form and the commands of both sides.
        case $form in
        UCS-2BE) input=$corpus; from=UCS-2BE; to=GB18030; icv_from=UCS-2BE; icv_to=GB18030-2000 ;;
        UTF-8)
            input=$work/$name.utf8
            [ "$input" -nt "$corpus" ] || iconv -f UCS-2BE -t UTF-8 "$corpus" >"$input"
            from=UTF-8; to=GB18030; icv_from=UTF-8; icv_to=GB18030-2000 ;;
        decode)
            input=$work/$name.gb18030
            [ "$input" -nt "$corpus" ] || iconv -f UCS-2BE -t GB18030 "$corpus" >"$input"
            from=GB18030; to=UTF-8; icv_from=GB18030-2000; icv_to=UTF-8 ;;
        *) echo "cli-vs-iconv: unknown form $form" >&2; exit 1 ;;
        esac
        key="$name $form"
        iconv -f "$from" -t "$to" "$input" >"$work/out.iconv" || true
        same=1
        for tool in "$ICVCONV" ${ICVCONV_OTHER:+"$ICVCONV_OTHER"}; do
            for j in $threads; do
                "$tool" -f "$icv_from" -t "$icv_to" -j "$j" "$input" >"$work/out.icvconv"
                if ! cmp -s "$work/out.icvconv" "$work/out.iconv"; then
                    echo "cli-vs-iconv: $key: $tool -j $j and iconv differ; no figures reported" >&2
                    cmp "$work/out.icvconv" "$work/out.iconv" >&2 || true
                    same=0
                fi
            done
        done
        rm -f "$work/out.icvconv" "$work/out.iconv"
        if ((!same)); then
            status=1
            continue
        fi
        echo
        echo "$key: $(python3 -c "print(f'{$(stat -c %s "$input") / 1e6:.0f}')") MB of $from into $to; the text: $(describe "$corpus")"
        for output in $outputs; do
            for ((i = 0; i <= runs; i++)); do
                read -r wall rss < <(measure "$output" iconv -f "$from" -t "$to" "$input")
                ((i == 0)) || printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$output" iconv "$i" "$wall" "$rss" >>"$records"
                for j in $threads; do
                    read -r wall rss < <(measure "$output" "$ICVCONV" -f "$icv_from" -t "$icv_to" -j "$j" "$input")
                    ((i == 0)) || printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$output" "-j $j" "$i" "$wall" "$rss" >>"$records"
                    [ -n "${ICVCONV_OTHER:-}" ] || continue
                    read -r wall rss < <(measure "$output" "$ICVCONV_OTHER" -f "$icv_from" -t "$icv_to" -j "$j" "$input")
                    ((i == 0)) || printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$output" "other -j $j" "$i" "$wall" "$rss" >>"$records"
                done
            done
        done
        python3 - "$records" "$key" "iconv -f $from -t $to" <<'PY'
import collections, statistics, sys
path, corpus, iconv_shown = sys.argv[1], sys.argv[2], sys.argv[3]
wall = collections.defaultdict(dict)   # (output, command) -> round -> seconds
rss = collections.defaultdict(list)
for line in open(path):
    c, output, command, rnd, us, kib = line.rstrip("\n").split("\t")
    if c != corpus:
        continue
    wall[(output, command)][int(rnd)] = int(us) / 1e6
    rss[(output, command)].append(int(kib))
def spread(values, fmt):
    return f"{fmt(statistics.median(values))} [{fmt(min(values))}-{fmt(max(values))}]"
outputs = {"null": "/dev/null", "file": "regular file", "pipe": "pipe"}
print(f"  {'output':<13} {'command':<28} {'wall s':<22} {'ratio to iconv(1)':<22} {'peak RSS KiB':>12}")
for output in ("null", "file", "pipe"):
    base = wall.get((output, "iconv"))
    if not base:
        continue
    for (o, command), runs in sorted(wall.items(), key=lambda kv: (kv[0][1] != "iconv", kv[0][1])):
        if o != output:
            continue
        shown = iconv_shown if command == "iconv" else (f"icvconv {command}" if command.startswith("-j") else command)
        ratios = "" if command == "iconv" else spread([runs[r] / base[r] for r in runs], lambda v: f"{v:.2f}")
        print(f"  {outputs[output]:<13} {shown:<28} {spread(list(runs.values()), lambda v: f'{v:.3f}'):<22} "
              f"{ratios:<22} {int(statistics.median(rss[(o, command)])):>12}")
PY
    done
done
rm -f "$work/out.run" "$work/time.txt"
exit "$status"
