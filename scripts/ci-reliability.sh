#!/bin/sh
# What CI runs beyond the normal and ASan suites:
#   1. each fuzz target for FUZZ_SECONDS on its committed corpus (clang,
#      ASan + UBSan, the fuzz preset);
#   2. the thread tests under ThreadSanitizer (the tsan preset);
#   3. the open/convert/close cycle tests under LeakSanitizer, and under
#      valgrind together with a replay of the conversion fuzzer's corpus.
# Every step runs even when an earlier one failed; the script exits non-zero
# if any of them found something.  A fuzzer's finding is left in
# build/fuzz/artifacts/; add it to fuzz/corpus/<target>/ once it is fixed,
# where the <target>_corpus_replay test keeps it as a regression test.
set -u
cd "$(dirname "$0")/.."

# How long each fuzz target runs, in seconds: the one knob of CI's duration.
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_TARGETS="fuzz_convert fuzz_lookup fuzz_cli_input fuzz_forms fuzz_decode fuzz_gconv fuzz_code_sets"
VALGRIND_CYCLES=${VALGRIND_CYCLES:-20000}

failures=""
fail() {
    failures="$failures
  - $1"
    printf 'ci-reliability: FAILED: %s\n' "$1" >&2
}
step() {
    printf '\n== ci-reliability: %s (%s)\n' "$1" "$(date +%H:%M:%S)"
}

# --- 1. fuzzers -------------------------------------------------------------
step "fuzz build"
if cmake --workflow --preset fuzz; then
    artifacts=build/fuzz/artifacts
    mkdir -p "$artifacts"
    for target in $FUZZ_TARGETS; do
        binary=build/fuzz/fuzz/$target
        if [ ! -x "$binary" ]; then
            fail "$target was not built"
            continue
        fi
        step "fuzzing $target for ${FUZZ_SECONDS}s"
        work=build/fuzz/corpus-work/$target
        mkdir -p "$work"
        # New inputs go to the work folder; the committed corpus is only read.
        if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            "$binary" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
                -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work" "fuzz/corpus/$target"; then
            fail "fuzzer $target found a fault"
            for finding in "$artifacts/$target"-*; do
                [ -f "$finding" ] || continue
                printf 'reproducer %s (replay with: %s %s):\n' "$finding" "$binary" "$finding"
                od -An -tx1 "$finding" | head -n 16
            done
        fi
    done
else
    fail "fuzz build"
fi

# --- 2. ThreadSanitizer -----------------------------------------------------
step "thread tests under ThreadSanitizer"
if ! cmake --workflow --preset tsan; then
    fail "thread tests under ThreadSanitizer"
fi

# --- 3. leaks: LeakSanitizer, then valgrind ---------------------------------
step "cycle tests under LeakSanitizer"
if ! { cmake -S . -B build/lsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICV_WERROR=ON \
         -DICV_SANITIZE=leak >/dev/null &&
       cmake --build build/lsan --target reliability_cycles &&
       LSAN_OPTIONS=exitcode=23 ctest --test-dir build/lsan -L cycles --output-on-failure --no-tests=error; }; then
    fail "cycle tests under LeakSanitizer"
fi

step "cycle tests and the conversion corpus under valgrind"
if ! command -v valgrind >/dev/null 2>&1; then
    fail "valgrind is not installed (scripts/deps.sh must install it)"
elif cmake --preset dev >/dev/null && cmake --build --preset dev --target reliability_cycles replay_fuzz_convert; then
    memcheck="valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect
              --show-leak-kinds=definite,indirect"
    # shellcheck disable=SC2086
    ICV_CYCLES=$VALGRIND_CYCLES $memcheck build/dev/tests/reliability/reliability_cycles ||
        fail "cycle tests under valgrind"
    # shellcheck disable=SC2086
    $memcheck build/dev/fuzz/replay_fuzz_convert fuzz/corpus/fuzz_convert ||
        fail "conversion corpus under valgrind"
else
    fail "dev build for valgrind"
fi

if [ -n "$failures" ]; then
    printf '\nci-reliability: findings:%s\n' "$failures" >&2
    exit 1
fi
printf '\nci-reliability: no findings\n'
