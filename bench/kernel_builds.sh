#!/usr/bin/env bash
# Builds the module once per kernel of the conversion core, for
# compare_builds to time the kernels against each other and against the loop
# before the core, all through the same entry point, in one process:
#
#     bench/kernel_builds.sh OUTDIR [REV...]      # REV defaults to HEAD
#     build/bench/bench/compare_builds CORPUS --output=64 OUTDIR/previous.so OUTDIR/HEAD-*.so
#
# For each revision REV it writes OUTDIR/REV-module.so (the kernel chosen
# from the CPU, as installed) and OUTDIR/REV-scalar.so, REV-sse2.so,
# REV-avx2.so (the same entry points with the conversion bound to that one
# kernel; x86-64 only). OUTDIR/previous.so is the loop before the core
# (revision 1cef7e5). All with the Release build's optimisation, -O3.
set -euo pipefail

out=${1:?usage: kernel_builds.sh OUTDIR [REV...]}
shift
revs=("$@")
[[ ${#revs[@]} -gt 0 ]] || revs=(HEAD)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$out"
flags=(-std=c++20 -O3 -DNDEBUG -fPIC -shared -fvisibility=hidden)

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

git -C "$root" archive 1cef7e5 src include | tar -x -C "$tree" --one-top-level=previous
g++ "${flags[@]}" -I"$tree/previous/include" -Wl,--version-script="$tree/previous/src/exports.map" \
    -o "$out/previous.so" "$tree/previous/src/UTF-8%zh_CN.gbk.cpp" "$tree/previous/src/unicode_gbk_tab.cpp"

for rev in "${revs[@]}"; do
    src=$tree/$rev
    mkdir -p "$src"
    git -C "$root" archive "$rev" src include loader/include | tar -x -C "$src"
    module="$src/src/UTF-8%zh_CN.gbk.cpp"
    jobs=()
    for kernel in module scalar sse2 avx2; do
        entry=$src/entry-$kernel.cpp
        if [[ $kernel == module ]]; then
            cp "$module" "$entry"
        else
            # The core's namespace as the revision names it (gbk_core before
            # icv::core).
            sed -E "s/(gbk_core|icv::core)::convert_ucs2be\(c\)/\1::${kernel}_ucs2be(c)/" "$module" > "$entry"
            grep -Eq "(gbk_core|icv::core)::${kernel}_ucs2be\(c\)" "$entry" || { echo "$rev: no conversion call to bind" >&2; exit 1; }
        fi
        # The core's sources and folders, flat or in parts, whichever the
        # revision has.
        mapfile -t core_sources < <(find "$src/src" -path "$src/src/core/*" -name '*.cpp' -o -path "$src/src/unicode_gbk_tab.cpp")
        mapfile -t core_dirs < <(find "$src/src/core" -type d -printf '-I%p\n')
        g++ "${flags[@]}" -I"$src/include" -I"$src/loader/include" -I"$src/src" "${core_dirs[@]}" \
            -Wl,--version-script="$src/src/exports.map" -o "$out/$rev-$kernel.so" \
            "$entry" "${core_sources[@]}" &
        jobs+=($!)
    done
    for job in "${jobs[@]}"; do
        wait "$job"
    done
done
ls "$out"
