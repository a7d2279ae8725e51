#!/bin/bash
# Installs the packages on this machine with dpkg, uses them the way a user
# would (stock iconv(1) and iconv(3) with no GCONV_PATH, icvconv, the
# pkg-config file), replays what a libc6 upgrade does to glibc's gconv
# cache, and purges the packages: afterwards no file of them may be left and
# gconv-modules.cache must be byte for byte what it was before.  Every check
# runs even when an earlier one failed; the packages are purged whatever
# happens.  Runs only as root and with ICV_SYSTEM_INSTALL_TEST=1, since it
# changes the system (exit 77, "skipped", otherwise).
# Usage: system_install.sh MULTIARCH ICONV3_FILTER ICONV SCRATCH DEB...
set -uo pipefail
multiarch=$1 filter=$2 iconv=$3 scratch=$4
shift 4
debs=("$@")

if [ "${ICV_SYSTEM_INSTALL_TEST:-}" != 1 ]; then
    echo "system_install: skipped: set ICV_SYSTEM_INSTALL_TEST=1 to install the package on this machine"
    exit 77
fi
if [ "$(id -u)" != 0 ]; then
    echo "system_install: skipped: dpkg -i needs root"
    exit 77
fi

packages=()
for deb in "${debs[@]}"; do
    package=$(dpkg-deb -f "$deb" Package) || exit 1
    packages+=("$package")
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
        echo "system_install: $package is installed already; remove it first" >&2
        exit 1
    fi
done
gconv=/usr/lib/$multiarch/gconv
cache=$gconv/gconv-modules.cache
libdir=/usr/lib/$multiarch
unset GCONV_PATH ICV_MODULE_PATH
export LC_ALL=C DEBIAN_FRONTEND=noninteractive

rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
check() {  # check DESCRIPTION COMMAND...: runs COMMAND, reports the outcome
    local what=$1
    shift
    if "$@" >"$scratch/out" 2>&1; then
        echo "ok:     $what"
    else
        echo "FAILED: $what"
        sed 's/^/        /' "$scratch/out"
        failures=$((failures + 1))
    fi
}

cp -p "$cache" "$scratch/cache.before"
before=$(sha256sum <"$cache")
echo "gconv-modules.cache before install: ${before%% *}"
# The packages' paths that exist now (the shared directories) must still
# exist afterwards; all the others must be gone.
for deb in "${debs[@]}"; do
    dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | sed 's:/$::'
done | sort -u >"$scratch/paths"
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] && echo "$path"
done <"$scratch/paths" >"$scratch/existing"

installed() {  # installed PACKAGE...: those of them dpkg knows
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed' && echo "$p"
    done
}
purge() {
    local left
    left=$(installed "${packages[@]}")
    if [ -n "$left" ]; then
        # shellcheck disable=SC2086
        dpkg --purge $left >"$scratch/purge.log" 2>&1 || cat "$scratch/purge.log"
    fi
}
trap purge EXIT

# U+4E00, U+20AC, U+1E3F (four bytes in the 2000 edition), U+20000, newline.
printf '\344\270\200\342\202\254\341\270\277\360\240\200\200\n' >"$scratch/in.utf8"
want=d2bba2e38135f437953282360a
hex() { od -An -tx1 | tr -d ' \n'; }
converts() {  # converts COMMAND...: COMMAND turns in.utf8 into the expected bytes
    local got
    got=$("$@" <"$scratch/in.utf8" | hex) && [ "$got" = "$want" ] ||
        { echo "wrote ${got:-nothing}, expected $want"; return 1; }
}
# grep reads the whole list: under pipefail, grep -q would stop at the match
# and iconv, killed by SIGPIPE on its next write, would fail the check.
cache_lists_converter() { "$iconv" -l | grep -x 'GB18030-2000//' >/dev/null; }
not() { ! "$@"; }

check "dpkg -i ${packages[*]}" dpkg -i "${debs[@]}"
check "the cache was rebuilt" not cmp -s "$scratch/cache.before" "$cache"
# libicvloader0 has no maintainer scripts: its ldconfig trigger runs ldconfig.
ld_cache_lists_loader() { /sbin/ldconfig -p | grep -F "libicvloader.so.0 " >/dev/null; }
check "the dynamic linker's cache lists libicvloader.so.0 (the ldconfig trigger)" ld_cache_lists_loader
check "iconv -l lists GB18030-2000 (from the cache)" cache_lists_converter
check "iconv(1) -t GB18030-2000 without GCONV_PATH" converts "$iconv" -f UTF-8 -t GB18030-2000
check "iconv(1) -t GB18030:2000 without GCONV_PATH" converts "$iconv" -f UTF-8 -t GB18030:2000
check "iconv(3) iconv_open(\"GB18030-2000\", \"UTF-8\") without GCONV_PATH" \
    converts "$filter" GB18030-2000 UTF-8
# And back: the same bytes decoded to the same UTF-8.
decodes() {  # decodes COMMAND...: COMMAND turns the expected bytes back into in.utf8
    "$@" -f GB18030-2000 -t UTF-8 <"$scratch/out.gbk" | cmp -s - "$scratch/in.utf8" ||
        { echo "did not give back the UTF-8 input"; return 1; }
}
"$iconv" -f UTF-8 -t GB18030-2000 <"$scratch/in.utf8" >"$scratch/out.gbk" || true
check "iconv(1) -f GB18030-2000 without GCONV_PATH" decodes "$iconv"
icvconv_converts() {
    local got
    got=$(printf '\116\000\036\077' | /usr/bin/icvconv -f UCS-2BE -t GB18030-2000 | hex) && [ "$got" = d2bb8135f437 ] ||
        { echo "wrote ${got:-nothing}"; return 1; }
    /usr/bin/icvconv -l | grep -F "UCS-2BE"$'\t'"GBK"$'\t'"$libdir/icv/UCS-2BE%GBK.so"$'\t'"aliases: " >/dev/null
}
check "/usr/bin/icvconv converts with $libdir/icv/UCS-2BE%GBK.so" icvconv_converts
pc_moduledir() {
    [ "$(realpath "$(pkg-config --variable=moduledir icv-gb18030)")" = "$libdir/icv" ]
}
check "pkg-config gives the module directory $libdir/icv" pc_moduledir

# A libc6 upgrade unpacks its own gconv-modules.cache, which does not know
# this package, and so activates the trigger on the gconv directory.
restore_libc_cache_and_trigger() {
    cp -p "$scratch/cache.before" "$cache" &&
        dpkg-trigger --by-package=libc6 --no-await "$gconv" &&
        dpkg --triggers-only --pending
}
check "libc6's cache put back and the trigger activated" restore_libc_cache_and_trigger
check "the trigger rebuilt the cache" not cmp -s "$scratch/cache.before" "$cache"
check "iconv -l lists GB18030-2000 again" cache_lists_converter

check "dpkg --purge ${packages[*]}" dpkg --purge "${packages[@]}"
after=$(sha256sum <"$cache")
echo "gconv-modules.cache after purge:    ${after%% *}"
check "the cache is what it was before" test "$after" = "$before"
if [ "$after" != "$before" ]; then
    # Leave the machine with a cache that matches its gconv directory.
    iconvconfig
fi
check "iconv -l no longer lists GB18030-2000" not cache_lists_converter
no_file_left() {
    local left=0 path
    while read -r path; do
        grep -qxF "$path" "$scratch/existing" && continue
        if [ -e "$path" ] || [ -L "$path" ]; then
            echo "left behind: $path"
            left=1
        fi
    done <"$scratch/paths"
    while read -r path; do
        [ -e "$path" ] || { echo "removed, though it was there before: $path"; left=1; }
    done <"$scratch/existing"
    [ "$left" = 0 ]
}
check "no file of the packages is left" no_file_left
none_known() {  # purged, not just removed: dpkg knows none of them
    local p known=0
    for p in "${packages[@]}"; do
        dpkg-query -W "$p" >/dev/null 2>&1 && { echo "dpkg still knows $p"; known=1; }
    done
    [ "$known" = 0 ]
}
check "dpkg no longer knows ${packages[*]}" none_known

rm -rf "$scratch"
[ "$failures" = 0 ] || { echo "system_install: $failures check(s) failed"; exit 1; }
