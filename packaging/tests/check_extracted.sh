#!/bin/bash
# Unpacks the packages with dpkg-deb -x into a scratch root and uses them from
# there: nothing in it may name the build or source tree, every ELF file's
# libraries must resolve (the project's own inside the root), stock iconv(1)
# with GCONV_PATH at the unpacked gconv directory must read the
# gconv-modules.d file and load the unpacked module, icvconv must convert
# with the unpacked loader and module, and programs built against the root
# with pkg-config and find_package must run.  Without icvconv's package the
# development files still work with find_package, which then reports the
# component icvconv missing.
# Usage: check_extracted.sh MULTIARCH SOURCE_DIR BUILD_DIR SCRATCH CC CMAKE ICONV DEB...
set -euo pipefail
multiarch=$1 src=$2 build=$3 scratch=$4 cc=$5 cmake=$6 iconv=$7
shift 7

fail() { echo "check_extracted: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
root=$scratch/root
for deb in "$@"; do
    dpkg-deb -x "$deb" "$root"
done
usr=$root/usr
libdir=$usr/lib/$multiarch
gconv=$libdir/gconv
unset GCONV_PATH ICV_MODULE_PATH

if hits=$(grep -rlF -e "$build" -e "$src" "$root"); then
    fail "files that name the build or source tree: $hits"
fi

while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' || continue
    libs=$(ldd "$f") || fail "ldd $f failed"
    if grep -q 'not found' <<<"$libs"; then
        fail "$f: $(grep 'not found' <<<"$libs")"
    fi
    while read -r name _ path _; do
        case $name in
            libicvloader.so.*|*%*.so)
                [[ $path == "$root"/* ]] || fail "$f takes $name from $path, not from the package";;
        esac
    done <<<"$libs"
done < <(find "$root" -type f -print0)

# U+4E00, U+20AC, U+1E3F (four bytes in the 2000 edition), U+20000, newline.
printf '\344\270\200\342\202\254\341\270\277\360\240\200\200\n' >"$scratch/in.utf8"
want=d2bba2e38135f437953282360a
for name in GB18030-2000 GB18030:2000 GB18030_2000; do
    got=$(GCONV_PATH=$gconv LC_ALL=C "$iconv" -f UTF-8 -t "$name" "$scratch/in.utf8" | od -An -tx1 | tr -d ' \n') ||
        fail "iconv -t $name with GCONV_PATH=$gconv failed"
    [ "$got" = "$want" ] || fail "iconv -t $name wrote $got, expected $want"
done
GCONV_PATH=$gconv LC_ALL=C LD_DEBUG=files "$iconv" -f UTF-8 -t GB18030-2000 "$scratch/in.utf8" \
    2>"$scratch/ld.log" >/dev/null
grep -qF "calling init: $gconv/GB18030-2000.so" "$scratch/ld.log" ||
    fail "iconv did not load $gconv/GB18030-2000.so"

# U+0041 U+4E00 U+0080 U+D800 U+FEFF U+000A
printf '\000\101\116\000\000\200\330\000\376\377\000\012' >"$scratch/in.ucs2be"
want=41d2bb813081303f3f843195330a
for dirs in "" "--module-dir $libdir/icv"; do
    # shellcheck disable=SC2086
    got=$("$usr/bin/icvconv" $dirs -f UCS-2BE -t GB18030-2000 "$scratch/in.ucs2be" | od -An -tx1 | tr -d ' \n') ||
        fail "icvconv $dirs failed"
    [ "$got" = "$want" ] || fail "icvconv $dirs wrote $got, expected $want"
done
# Not grep -q: under pipefail, icvconv killed by SIGPIPE after an early match
# would fail the check.
"$usr/bin/icvconv" -l | grep -F "UCS-2BE"$'\t'"GBK"$'\t'"$libdir/icv/UCS-2BE%GBK.so"$'\t'"aliases: " >/dev/null ||
    fail "icvconv -l does not list the unpacked module: $("$usr/bin/icvconv" -l)"

bash "$(dirname "$0")/check_consumers.sh" "$usr" "lib/$multiarch" "$src" "$scratch/consumers" "$cc" "$cmake"

# The development files without icvconv's package.
without=$scratch/without-icvconv
for deb in "$@"; do
    [ "$(dpkg-deb -f "$deb" Package)" = icvconv ] || dpkg-deb -x "$deb" "$without"
done
[ ! -e "$without/usr/bin/icvconv" ] || fail "a package other than icvconv holds /usr/bin/icvconv"
mkdir -p "$scratch/find"
cat >"$scratch/find/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(find_without_icvconv LANGUAGES NONE)
find_package(icv-gb18030 0.2 REQUIRED)
if(TARGET icv::icvconv OR icv-gb18030_icvconv_FOUND OR NOT TARGET icv::loader)
  message(FATAL_ERROR "icv::icvconv defined without icvconv, or icv::loader missing")
endif()
find_package(icv-gb18030 0.2 QUIET COMPONENTS icvconv)
if(icv-gb18030_FOUND)
  message(FATAL_ERROR "COMPONENTS icvconv found without icvconv")
endif()
CMAKE
"$cmake" -S "$scratch/find" -B "$scratch/find/build" -DCMAKE_PREFIX_PATH="$without/usr" \
    -DCMAKE_LIBRARY_ARCHITECTURE="$multiarch" \
    >"$scratch/find.log" 2>&1 ||
    { cat "$scratch/find.log" >&2; fail "find_package without icvconv's package"; }
rm -rf "$scratch"
