#!/usr/bin/env bash
# Runs the decoding benchmarks and writes a Markdown table of medians, spreads
# and ratios to BUILD_DIR/decode-performance.md (and prints it).
#
#     bench/run-decode.sh                  # builds with the "bench" preset (build/bench)
#     BUILD_DIR=/tmp/b bench/run-decode.sh # same settings, another binary dir
#
# Needs fortunes-zh and manpages-zh for the corpora (see scripts/deps.sh).
# Extra arguments go to decode_bench, e.g. --benchmark_repetitions=5.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The "bench" preset's settings in either folder: -B only moves the build.
build=${BUILD_DIR:-$root/build/bench}
(cd "$root" && cmake --preset bench -B "$build" >/dev/null)
cmake --build "$build" --target decode_bench >/dev/null

corpora=$build/corpora
python3 "$root/bench/make_corpora.py" "$corpora"

status=0
"$build/bench/decode_bench" "$corpora" --benchmark_min_time=0.2 --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
    --benchmark_out="$build/decode-bench.json" --benchmark_out_format=json "$@" >&2 || status=$?

{
    echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(lscpu | sed -n 's/^Model name: *//p')," \
         "$(nproc) CPUs, $(uname -sr), glibc $(ldd --version | head -n 1 | awk '{print $NF}')," \
         "g++ $(g++ -dumpfullversion); output into a buffer in memory, one call per corpus."
    echo "Command: \`bench/run-decode.sh\` (Release build, 15 repetitions)."
    echo
    python3 "$root/bench/decode_report.py" "$build/decode-bench.json"
} > "$build/decode-performance.md"
cat "$build/decode-performance.md"
exit $status
