#!/bin/bash
# Builds programs against an installed tree the way its users do, and runs
# them: the README's three C examples with the flags pkg-config gives (one
# takes the module directory from pkg-config and dlopens the module, two
# link the loader, found at run time through the rpath the README shows),
# and a CMake project that finds the tree with find_package(icv-gb18030).
# Only this tree's .pc and CMake files are visible, even when the package is
# installed as well.
# Usage: check_consumers.sh PREFIX LIBDIR SOURCE_DIR SCRATCH CC CMAKE
set -euo pipefail
prefix=$1 libdir=$1/$2 src=$3 scratch=$4 cc=$5 cmake=$6

fail() { echo "check_consumers: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
unset ICV_MODULE_PATH GCONV_PATH

# The README's examples: the C block after a line "<!-- example: NAME -->".
awk -v dir="$scratch" '
    /^<!-- example: [^ ]+ -->$/ { name = $3; next }
    name != "" && /^```c$/ { file = dir "/" name; printf "" >file; inblock = 1; next }
    inblock && /^```$/ { inblock = 0; close(file); name = ""; next }
    inblock { print >>file }' "$src/README.md"
for example in convert.c dlopen.c loader.c; do
    [ -s "$scratch/$example" ] || fail "README.md has no example $example"
done

pc() { pkg-config "$@" icv-gb18030; }
# The build commands as the README shows them.
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$scratch/dlopen" "$scratch/dlopen.c" $(pc --cflags) \
    -DMODULE_DIR="\"$(pc --variable=moduledir)\"" -ldl ||
    fail "the dlopen example does not build"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$scratch/loader" "$scratch/loader.c" $(pc --cflags --libs) \
    -Wl,-rpath,"$(pc --variable=libdir)" ||
    fail "the loader example does not build"
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -pedantic -o "$scratch/convert" "$scratch/convert.c" $(pc --cflags --libs) \
    -Wl,-rpath,"$(pc --variable=libdir)" ||
    fail "the convert example does not build"
out=$("$scratch/convert") || fail "the convert example failed: $out"
[ "$out" = "replaced 0: 41 d2 bb 94 39 fc 36" ] || fail "the convert example printed: $out"
out=$("$scratch/dlopen") || fail "the dlopen example failed: $out"
[ "$out" = "n=0 left=0 out=41 d2 bb 94 39 fc 36" ] || fail "the dlopen example printed: $out"
out=$("$scratch/loader") || fail "the loader example failed: $out"
[ "${out#*: }" = "d2 bb 81 35 f4 37" ] &&
    [ "$(realpath "${out%%: *}")" = "$(realpath "$(pc --variable=moduledir)")/UTF-8%GBK.so" ] ||
    fail "the loader example printed: $out"

"$cmake" -S "$(dirname "$0")/consumer" -B "$scratch/cmake" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DEXPECTED_PREFIX="$prefix" >"$scratch/cmake.log" 2>&1 ||
    { cat "$scratch/cmake.log" >&2; fail "the find_package consumer does not configure"; }
"$cmake" --build "$scratch/cmake" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; fail "the find_package consumer does not build"; }
"$scratch/cmake/consumer" || fail "the find_package consumer failed"
rm -rf "$scratch"
