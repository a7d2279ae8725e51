#!/usr/bin/env bash
# Runs the whole benchmark suite and writes a Markdown table of MB/s and
# ratios to BUILD_DIR/performance.md (and prints it). Takes about four minutes.
#
#     bench/run.sh                  # builds with the "bench" preset (build/bench)
#     BUILD_DIR=/tmp/b bench/run.sh # same settings, another binary dir
#
# Needs the packages fortunes-zh and manpages-zh for the corpora (see
# scripts/deps.sh). Extra arguments go to icv_bench, e.g. --benchmark_filter=.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The "bench" preset's settings in either folder: -B only moves the build.
build=${BUILD_DIR:-$root/build/bench}
(cd "$root" && cmake --preset bench -B "$build" >/dev/null)
cmake --build "$build" --target icv_bench forms_bench >/dev/null

# Today's loop as it was before the conversion core, built with the same
# compiler and flags as the Release build, timed alongside as "previous"
# (PREVIOUS_REV= turns it off).
previous_rev=${PREVIOUS_REV-1cef7e5}
previous=()
if [[ -n $previous_rev ]]; then
    prev=$build/previous
    mkdir -p "$prev/src" "$prev/include"
    # The files as that revision names them (its header was ucs2be_gbk.h).
    for f in "src/UTF-8%zh_CN.gbk.cpp" src/unicode_gbk_tab.cpp src/ascii_run.h src/conv_desc.h \
             src/exports.map include/ucs2be_gbk.h; do
        git -C "$root" show "$previous_rev:$f" > "$prev/$f"
    done
    g++ -std=c++20 -O3 -DNDEBUG -fPIC -shared -fvisibility=hidden -I"$prev/include" \
        -Wl,--version-script="$prev/src/exports.map" -o "$prev/previous.so" \
        "$prev/src/UTF-8%zh_CN.gbk.cpp" "$prev/src/unicode_gbk_tab.cpp"
    previous=("$prev/previous.so")
fi
# The end-to-end rows need the command-line converter; without it they are
# left out and the rest still runs.
have_cli=1
cmake --build "$build" --target icvconv >/dev/null 2>&1 || have_cli=0

corpora=$build/corpora
python3 "$root/bench/make_corpora.py" "$corpora"

status=0
"$build/bench/icv_bench" "$corpora" "${previous[@]}" --benchmark_min_time=0.1 --benchmark_repetitions=20 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_out="$build/bench.json" --benchmark_out_format=json "$@" >&2 || status=$?

icvconv=$build/cli/icvconv
cli_json=()
if [[ $have_cli == 1 && -x $icvconv ]]; then
    python3 "$root/bench/time_cli.py" "$corpora" "$build" "$icvconv" "$build/cli.json" \
        || status=$?
    cli_json=("$build/cli.json")
fi

# Each encoder module against iconv(3) from the same input form.
"$build/bench/forms_bench" "$corpora" "$build" 21 > "$build/forms.md" || status=$?

{
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(lscpu | sed -n 's/^Model name: *//p')," \
         "$(nproc) CPUs, $(uname -sr), glibc $(ldd --version | head -n 1 | awk '{print $NF}')," \
         "ICU $(uconv --version | awk '{print $NF}' | head -n 1), g++ $(g++ -dumpfullversion)."
    echo "Command: \`bash bench/run.sh\` (Release build; 20 interleaved repetitions)."
    echo
    python3 "$root/bench/report.py" "$build/bench.json" "${cli_json[@]}"
    echo
    echo "Each module against iconv(3) converting the same input form to GB18030, whole corpus in"
    echo "one call into memory, thread CPU time, median of 21 alternating repetitions (spread: lowest"
    echo "to highest), MB/s of input:"
    echo
    cat "$build/forms.md"
} > "$build/performance.md"
cat "$build/performance.md"
exit $status
